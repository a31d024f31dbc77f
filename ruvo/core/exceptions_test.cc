/*
 * Checks the exception family by throwing its classes against the category handlers, by copying
 * and nesting descriptions, and by comparing system error texts with fixed expectations. Those
 * texts depend on the host, so they are chosen per platform and not compared under Wine. The
 * checks that hold on every host stand before the skip in their test.
 */
#include "ruvo/core/exceptions.h"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ruvo/port/testing/wine.h"

namespace Ruvo {
namespace {

// Passes the length along, so a comparison covers the whole buffer and not just the part before a
// first zero element.
std::u16string Text(const wbuffer& b) { return std::u16string(b.c_str(), b.length()); }

// Which category handlers catch a thrown class: one row per class, one column per category.
TEST(Exceptions, CategoriesCatchTheirMembers) {
  struct Caught {
    bool util, aux, io, file, sync, syssrv, tconv;
  };
  // Throws anew for each category. A single try with seven handlers would stop at the first match
  // and could not show that a class belongs to several categories.
  auto classify = [](auto thrower) {
    Caught c{};
    // The probe only carries a type into the generic lambda; the object itself is not thrown.
    auto attempt = [&](auto probe) {
      // The category handler has to come before byExp&, which would match every class of the
      // family. The second handler turns a miss into false, where the exception would otherwise
      // leave the test.
      try {
        thrower();
      } catch (decltype(probe)&) {
        return true;
      } catch (byExp&) {
      }
      return false;
    };
    c.util = attempt(utilExp(0, wbuffer()));
    c.aux = attempt(auxExp(0, wbuffer()));
    c.io = attempt(ioExp(0, wbuffer()));
    c.file = attempt(fileExp(0, wbuffer()));
    c.sync = attempt(syncExp(0, wbuffer()));
    c.syssrv = attempt(syssrvExp(0, wbuffer()));
    c.tconv = attempt(tconvExp(0, wbuffer()));
    return c;
  };
// Comparing all seven flags at once, with the class name as message, lets one failure show the
// whole row and the class it belongs to.
#define ROW(cls, u, a, i, f, s, sv, tc)                                              \
  {                                                                                  \
    Caught c = classify([] { throw cls(1, wbuffer(u"x")); });                        \
    EXPECT_EQ(std::vector<bool>({c.util, c.aux, c.io, c.file, c.sync, c.syssrv, c.tconv}), \
              std::vector<bool>({u, a, i, f, s, sv, tc}))                            \
        << #cls;                                                                     \
  }
  //   class         util   aux    io     file   sync   syssrv tconv
  ROW(byExp,        false, false, false, false, false, false, false);
  ROW(csvExp,       true,  true,  false, false, false, false, false);
  ROW(dirExp,       true,  false, true,  false, false, false, false);
  // Derives from fileExp, which is itself an ioExp, so both of these categories catch it along
  // with utilExp.
  ROW(sysfileExp,   true,  false, true,  true,  false, false, false);
  ROW(isxfExp,      true,  false, true,  false, false, false, false);
  ROW(eventExp,     true,  false, false, false, true,  false, false);
  ROW(semExp,       true,  false, false, false, true,  false, false);
  ROW(dlllExp,      true,  false, false, false, false, true,  false);
  ROW(procExp,      true,  false, false, false, false, true,  false);
  ROW(regExp,       true,  false, false, false, false, true,  false);
  // Both a thrown class and a category: its handler also catches the three converter classes in
  // the next rows.
  ROW(tconvExp,     true,  false, false, false, false, true,  true);
  ROW(libiconvExp,  true,  false, false, false, false, true,  true);
  ROW(libicuExp,    true,  false, false, false, false, true,  true);
  ROW(ostxtconvExp, true,  false, false, false, false, true,  true);
  ROW(threadExp,    true,  false, false, false, false, true,  false);
  ROW(tlsExp,       true,  false, false, false, false, true,  false);
#undef ROW
}

TEST(Exceptions, CarryCodeAndTextUnchanged) {
  try {
    throw sysfileExp(34, wbuffer(u"CSysFile::Write - error writing pipe\n  sys error  = 32"));
  } catch (const byExp& e) {
    EXPECT_EQ(e.Code(), 34);
    EXPECT_EQ(Text(e.Description()), u"CSysFile::Write - error writing pipe\n  sys error  = 32");
  }
  // The code is signed, so a negative value has to come back as it went in.
  EXPECT_EQ(byExp(-1, wbuffer()).Code(), -1);
}

TEST(Exceptions, CopyOutlivesTheOriginal) {
  wbuffer text(u"inner");
  auto* first = new dirExp(2, text);
  text.append(u" changed");  // the exception's text is not the caller's buffer
  dirExp copy(*first);
  // With the first object gone, the copy has to keep the text alive on its own.
  delete first;
  EXPECT_EQ(Text(copy.Description()), u"inner");
  EXPECT_EQ(copy.Code(), 2);
}

TEST(Exceptions, WrappingKeepsTheChainInTheText) {
  wbuffer inner(u"CDir::ConvToFullPath - nothing to convert");
  wbuffer middle(u"CSysFile::Open - failed determine the file path to open\n  file name  = \n@ ");
  middle.append(inner);
  wbuffer outer(u"outer - failed\n@ ");
  // Wrapping takes over the text alone; the inner code 4 appears nowhere in the result.
  outer.append(sysfileExp(4, middle).Description());
  EXPECT_EQ(Text(outer),
            u"outer - failed\n"
            u"@ CSysFile::Open - failed determine the file path to open\n"
            u"  file name  = \n"
            u"@ CDir::ConvToFullPath - nothing to convert");
}

TEST(SysErrorDesc, TrimsOneLineFeedThenOneCarriageReturn) {
  const struct {
    std::u16string in, out;
  } cases[] = {
      {u"Access is denied.\r\n", u"Access is denied."},
      {u"text\n", u"text"},
      {u"text\r", u"text"},
      {u"text\n\r", u"text\n"},  // only a line feed at the very end is taken first
      {u"text\r\n\r\n", u"text\r\n"},
      {u"text", u"text"},
      {u"", u""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Text(IMPL::TrimSysErrorText(wbuffer(c.in.data(), c.in.size()))), c.out);
}

// The system's own numbers and texts: "no such file" and a second error for the detail lines.
struct SystemError {
  uint32_t number;
  std::u16string text;
};
#ifdef _WIN32
const SystemError kNoSuchFile{2, u"The system cannot find the file specified."};
const SystemError kOtherError{5, u"Access is denied."};
#else
const SystemError kNoSuchFile{ENOENT, u"No such file or directory"};
const SystemError kOtherError{EISDIR, u"Is a directory"};
#endif

TEST(SysErrorDesc, SystemTextsAndTheEmptyCase) {
  // A known value planted before the lookup, so that the check after it can tell whether errno
  // came through unchanged.
  errno = EACCES;
  EXPECT_EQ(GetSysErrorDesc(123456).length(), 0u);
  EXPECT_EQ(errno, EACCES);
  // The unknown number gives an empty text under Wine too, so the skip comes after that check.
  if (port::testing::UnderWine()) {
    GTEST_SKIP() << "Wine 8: FormatMessageW words the system's error texts otherwise than Windows "
                    "(\"File not found.\", \"Access denied.\")";
  }
  EXPECT_EQ(Text(GetSysErrorDesc(kNoSuchFile.number)), kNoSuchFile.text);
}

TEST(SysErrorDesc, AppendsTheTwoDetailLines) {
  wbuffer none(u"x\n");
  // A number without a system text still yields both lines; the second one ends right after its
  // label.
  AppendSysErrorLines(none, u"  sys error code = ", u"  sys error desc = ", 99999);
  EXPECT_EQ(Text(none), u"x\n  sys error code = 99999\n  sys error desc = ");
  if (port::testing::UnderWine()) {
    GTEST_SKIP() << "Wine 8: FormatMessageW words the system's error texts otherwise than Windows "
                    "(\"File not found.\", \"Access denied.\")";
  }
  wbuffer text(u"CSysFile::Read - error reading file\n");
  AppendSysErrorLines(text, u"  sys error  = ", u"  error desc = ", kOtherError.number);
  // Decimal digits are ASCII, so copying char by char into a char16_t string converts them
  // correctly.
  const std::string number = std::to_string(kOtherError.number);
  EXPECT_EQ(Text(text), u"CSysFile::Read - error reading file\n  sys error  = " +
                            std::u16string(number.begin(), number.end()) + u"\n  error desc = " +
                            kOtherError.text);
}

}  // namespace
}  // namespace Ruvo
