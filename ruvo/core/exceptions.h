// The library's one failure carrier: `byExp` and its family of classification subclasses. Every
// library component throws a member of this family built from (code, text); the text follows one
// layout (a first line naming the failing operation, then indented "label = value" detail lines,
// then "@ " and the text of a wrapped cause), so a message box or a log can show it unchanged.
// `GetSysErrorDesc` turns a system error number into the system's text for it.
#pragma once

#include <cstdint>

#include "ruvo/core/buffer.h"

namespace Ruvo {

class byExp {
 public:
  byExp(int32_t code, const wbuffer& text) : text_(text), code_(code) {}
  virtual ~byExp() = default;

  // The whole description; copying it only shares the text.
  wbuffer Description() const { return text_; }
  int32_t Code() const { return code_; }

 private:
  wbuffer text_;
  int32_t code_;
};

// Categories: never thrown themselves, they let handlers catch a whole group.
class utilExp : public byExp { public: using byExp::byExp; };
class auxExp : public utilExp { public: using utilExp::utilExp; };
class ioExp : public utilExp { public: using utilExp::utilExp; };
class fileExp : public ioExp { public: using ioExp::ioExp; };
class syncExp : public utilExp { public: using utilExp::utilExp; };
class syssrvExp : public utilExp { public: using utilExp::utilExp; };

// The classes that are thrown.
struct csvExp : auxExp { using auxExp::auxExp; };
struct dirExp : ioExp { using ioExp::ioExp; };
struct sysfileExp : fileExp { using fileExp::fileExp; };
struct isxfExp : ioExp { using ioExp::ioExp; };
struct eventExp : syncExp { using syncExp::syncExp; };
struct semExp : syncExp { using syncExp::syncExp; };
struct dlllExp : syssrvExp { using syssrvExp::syssrvExp; };
struct procExp : syssrvExp { using syssrvExp::syssrvExp; };
struct regExp : syssrvExp { using syssrvExp::syssrvExp; };
struct tconvExp : syssrvExp { using syssrvExp::syssrvExp; };
struct libiconvExp : tconvExp { using tconvExp::tconvExp; };
struct libicuExp : tconvExp { using tconvExp::tconvExp; };
struct ostxtconvExp : tconvExp { using tconvExp::tconvExp; };
struct threadExp : syssrvExp { using syssrvExp::syssrvExp; };
struct tlsExp : syssrvExp { using syssrvExp::syssrvExp; };

// The system's text for an error number, without a trailing line end; empty when the system has
// none. Never throws for want of a text, and leaves the thread's last error number as it was.
wbuffer GetSysErrorDesc(uint32_t number);

// Appends the two detail lines that describe a failed system call: number_label followed by the
// number in decimal, a line feed, then desc_label followed by the system's text. Nothing follows
// the text, so this makes the last lines of a description.
void AppendSysErrorLines(wbuffer& text, const char16_t* number_label, const char16_t* desc_label,
                         uint32_t number);

namespace IMPL {
// Removes one trailing line feed and then one trailing carriage return, as system texts that end
// a line are shown without their line end.
wbuffer TrimSysErrorText(wbuffer text);
}  // namespace IMPL

}  // namespace Ruvo
