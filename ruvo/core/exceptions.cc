/*
 * Fetches the system's text for an error number as UTF-16, cuts off its line end, and lays number
 * and text out as the closing detail lines of a failure description.
 */
#include "ruvo/core/exceptions.h"

#include "ruvo/port/error.h"

namespace Ruvo {

wbuffer IMPL::TrimSysErrorText(wbuffer text) {
  // The line feed is tested first because it stands last in "\r\n"; the other way round the
  // carriage return would stay behind.
  if (text.length() > 0 && text[text.length() - 1] == u'\n') text.erase(text.length() - 1);
  if (text.length() > 0 && text[text.length() - 1] == u'\r') text.erase(text.length() - 1);
  return text;
}

wbuffer GetSysErrorDesc(uint32_t number) {
  const std::u16string text = port::ErrorText(number);
  return IMPL::TrimSysErrorText(wbuffer(text.data(), static_cast<uint32_t>(text.size())));
}

void AppendSysErrorLines(wbuffer& text, const char16_t* number_label, const char16_t* desc_label,
                         uint32_t number) {
  text.append(number_label);
  text.append_number(number);
  text.append(u"\n");
  text.append(desc_label);
  text.append(GetSysErrorDesc(number));
}

}  // namespace Ruvo
