/*
 * Translates encoding names to Windows code pages and back. The constant rows are copied into a
 * map sorted without regard to letter case, which the first lookup that needs it builds through
 * MadeOnce and later ones share. EncToCP searches that map by key, except that names starting with
 * "CP" are read as numbers and never reach it. CPToEnc walks the map in key order, so the sort
 * order, not the row order, decides which of several names a page gives back. A static owner
 * deletes the map at process exit.
 */
#include "ruvo/textconv/encoding_catalogue.h"

#include <atomic>
#include <iterator>
#include <map>
#include <memory>
#include <string_view>

#include "ruvo/core/exceptions.h"
#include "ruvo/core/text_utils.h"
#include "ruvo/sys/made_once.h"
#include "ruvo/textconv/text_conv.h"

namespace Ruvo {
namespace IMPL {
namespace {

// Names must differ by more than letter case, or two rows would fall on one map key. A name must
// not begin with "CP" in any case, because EncToCP would parse it as a number instead of looking
// it up. Code pages may repeat: 1200 stands under UTF-16LE, UCS-2LE, UTF-16 and UCS-2, and all
// four convert to it, but CPToEnc(1200) answers only UCS-2, the first of them in sorted order. A
// new name for an existing page can therefore change what CPToEnc returns if it sorts before the
// present ones.
constexpr EncodingRow kRows[] = {
    // ASCII
    {"C", 20127, "English - C Default", 0},
    {"ASCII", 437, "English - ASCII (DOS OEM)", 0},
    {"US-ASCII", 20127, "English - US-ASCII", 0},
    {"ANSI_x3.4-1968", 20127, "English - ASCII (x3.4-1968)", 0},
    {"ISO-646", 20127, "English - ISO-646", 0},
    // ISO-8859
    {"ISO-8859-1", 28591, "Latin 1 (West European) - ISO-8859-1", 0},
    {"ISO-8859-2", 28592, "Latin 2 (East European) - ISO-8859-2", 0},
    {"ISO-8859-3", 28593, "Latin 3 (South European) - ISO-8859-3", 0},
    {"ISO-8859-4", 28594, "Latin 4 (North European) - ISO-8859-4", 0},
    {"ISO-8859-5", 28595, "Cyrillic - ISO-8859-5", 0},
    {"ISO-8859-7", 28597, "Greek - ISO-8859-7", 0},
    {"ISO-8859-9", 28599, "Latin 5 (Turkish) - ISO-8859-9", 0},
    {"ISO-8859-10", 28594, "Latin 6 (Nordic) - ISO-8859-10", 0},
    {"ISO-8859-13", 28603, "Latin 7 (Baltic Rim) - ISO-8859-13", 0},
    {"ISO-8859-14", 28591, "Latin 8 (Celtic) - ISO-8859-14", 0},
    {"ISO-8859-15", 28605, "Latin 9 (West European with Euro) - ISO-8859-15", 0},
    // KOI8
    {"KOI8", 20866, "Russian - KOI8-R", 0},
    {"KOI8-R", 20866, "Russian - KOI8-R", 0},
    {"KOI8-U", 21866, "Ukrainian - KOI8-U", 0},
    // Windows ANSI
    {"ANSI-CentralEuropean", 1250, "Central European - ANSI 1250", 0},
    {"ANSI-Cyrillic", 1251, "Cyrillic - ANSI 1251", 0},
    {"ANSI-LatinI", 1252, "Western European - ANSI 1252", 0},
    {"ANSI-Greek", 1253, "Greek - ANSI 1253", 0},
    {"ANSI-Turkish", 1254, "Turkish - ANSI 1254", 0},
    {"ANSI-Baltic", 1257, "Baltic - ANSI 1257", 0},
    // Macintosh
    {"MacRoman", 10000, "Western European - Mac Roman", 0},
    {"MacCentralEurope", 10029, "Central European - Mac Central Europe", 0},
    {"MacIceland", 10079, "Icelandic - Mac Icelandic", 0},
    {"MacCroatian", 10082, "Croatian - Mac Croatian", 0},
    {"MacRomania", 10010, "Romanian - Mac Romanian", 0},
    {"MacCyrillic", 10007, "Cyrillic - Mac Cyrillic", 0},
    {"MacUkraine", 10017, "Ukrainian - Mac Ukrainian", 0},
    {"MacGreek", 10006, "Greek - Mac Greek", 0},
    {"MacTurkish", 10081, "Turkish - Mac Turkish", 0},
    {"MacLatinII", 10029, "Central European - Mac Latin II", 0},
    // OEM
    {"OEM-MultilingualLatinI", 850, "Multilingual Latin I - OEM 850", 0},
    {"OEM-LatinI", 850, "Western European - OEM 850", 0},
    {"OEM-MultlingualLatinI+EuroSymbol", 858, "Multilingual Latin I with Euro - OEM 858", 0},
    {"OEM-Russian", 866, "Russian - OEM 866", 0},
    {"OEM-Greek", 737, "Greek - OEM 737", 0},
    {"OEM-Baltic", 775, "Baltic - OEM 775", 0},
    {"OEM-LatinII", 852, "Central European - OEM 852", 0},
    {"OEM-Cyrillic", 855, "Cyrillic - OEM 855", 0},
    {"OEM-Turkish", 857, "Turkish - OEM 857", 0},
    {"OEM-Portuguese", 860, "Portuguese - OEM 860", 0},
    {"OEM-Icelandic", 861, "Icelandic - OEM 861", 0},
    {"OEM-CanadianFrench", 863, "Canadian French - OEM 863", 0},
    {"OEM-Nordic", 865, "Nordic - OEM 865", 0},
    {"OEM-ModernGreek", 869, "Modern Greek - OEM 869", 0},
    // Armenian, IA5 and T.61
    {"ARMSCII-8", 1254, "Armenian - ARMSCII", 0},
    {"IA5", 20105, "Western European - IA5", 0},
    {"IA5-German", 20106, "German - IA5", 0},
    {"IA5-Swedish", 20107, "Swedish - IA5", 0},
    {"IA5-Norwegian", 20108, "Norwegian - IA5", 0},
    {"T.61", 20261, "Teletex - T.61", 0},
    // EBCDIC
    {"EBCDIC", 37, "US-Canada - EBCDIC", 0},
    {"EBCDIC-International", 500, "International - EBCDIC", 0},
    {"EBCDIC-LatinII", 870, "Multilingual Latin II - EBCDIC", 0},
    {"EBCDIC-Greek", 875, "Modern Greek - EBCDIC", 0},
    {"EBCDIC-Greek-423", 20423, "Greek - EBCDIC 423", 0},
    {"EBCDIC-Turkish", 1026, "Turkish (Latin 5) - EBCDIC", 0},
    {"EBCDIC-Turkish-905", 20905, "Turkish - EBCDIC 905", 0},
    {"EBCDIC-LatinI", 1047, "Latin 1 (Open System) - EBCDIC", 0},
    {"EBCDIC-LatinI-924", 20924, "Latin 1 (Open System with Euro) - EBCDIC 924", 0},
    {"EBCDIC-Euro", 1140, "US-Canada with Euro - EBCDIC", 0},
    {"EBCDIC-Germany", 1141, "Germany with Euro - EBCDIC", 0},
    {"EBCDIC-Denmark-Norway", 1142, "Denmark-Norway with Euro - EBCDIC", 0},
    {"EBCDIC-Finland-Sweden", 1143, "Finland-Sweden with Euro - EBCDIC", 0},
    {"EBCDIC-Italy", 1144, "Italy with Euro - EBCDIC", 0},
    {"EBCDIC-Spain", 1145, "Latin America-Spain with Euro - EBCDIC", 0},
    {"EBCDIC-UK", 1146, "United Kingdom with Euro - EBCDIC", 0},
    {"EBCDIC-France", 1147, "France with Euro - EBCDIC", 0},
    {"EBCDIC-France-297", 20297, "France - EBCDIC 297", 0},
    {"EBCDIC-International-Euro", 1148, "International with Euro - EBCDIC", 0},
    {"EBCDIC-Icelandic", 1149, "Icelandic with Euro - EBCDIC", 0},
    {"EBCDIC-Icelandic-871", 20871, "Icelandic - EBCDIC 871", 0},
    {"EBCDIC-Germany-273", 20273, "Germany - EBCDIC 273", 0},
    {"EBCDIC-Denmark-Norway-277", 20277, "Denmark-Norway - EBCDIC 277", 0},
    {"EBCDIC-Finland-Sweden-278", 20278, "Finland-Sweden - EBCDIC 278", 0},
    {"EBCDIC-Italy-280", 20280, "Italy - EBCDIC 280", 0},
    {"EBCDIC-Spain-284", 20284, "Latin America-Spain - EBCDIC 284", 0},
    {"EBCDIC-UK-285", 20285, "United Kingdom - EBCDIC 285", 0},
    {"EBCDIC-Russian", 20880, "Cyrillic (Russian) - EBCDIC", 0},
    {"EBCDIC-Serbian-Bulgarian", 21025, "Cyrillic (Serbian-Bulgarian) - EBCDIC", 0},
    // Arabic and Hebrew, written right to left
    {"ISO-8859-6", 28596, "Arabic - ISO-8859-6", 1},
    {"ISO-8859-8", 28598, "Hebrew - ISO-8859-8", 1},
    {"ISO-8859-8-i", 38598, "Hebrew - ISO-8859-8-i", 1},
    {"ANSI-Hebrew", 1255, "Hebrew - ANSI 1255", 1},
    {"ANSI-Arabic", 1256, "Arabic - ANSI 1256", 1},
    {"OEM-Hebrew", 862, "Hebrew - OEM 862", 1},
    {"OEM-Arabic", 864, "Arabic - OEM 864", 1},
    {"MacHebrew", 10005, "Hebrew - Mac Hebrew", 1},
    {"MacArabic", 10004, "Arabic - Mac Arabic", 1},
    {"EBCDIC-Arabic", 20420, "Arabic - EBCDIC", 1},
    {"EBCDIC-Hebrew", 20424, "Hebrew - EBCDIC", 1},
    // Simplified Chinese
    {"EUC-CN", 51936, "Simplified Chinese - EUC-CN", 0},
    {"GBK", 936, "Simplified Chinese - GBK", 0},
    {"GB2312", 20936, "Simplified Chinese - GB2312", 0},
    {"GB18030", 54936, "Simplified Chinese - GB18030", 0},
    {"HZ", 52936, "Simplified Chinese - HZ-GB2312", 0},
    {"ISO-2022-CN", 50227, "Simplified Chinese - ISO-2022-CN", 0},
    {"ISO-2022-CN-EXT", 50227, "Simplified Chinese - ISO-2022-CN-EXT", 0},
    {"MacChineseSimp", 10008, "Simplified Chinese - Mac Simplified Chinese", 0},
    {"EBCDIC-ChineseSimp", 50936, "Simplified Chinese - EBCDIC", 0},
    {"EBCDIC-ChineseSimp-50935", 50935, "Simplified Chinese - EBCDIC 50935", 0},
    // Traditional Chinese
    {"EUC-TW", 51950, "Traditional Chinese - EUC-TW", 0},
    {"BIG5", 950, "Traditional Chinese - BIG5", 0},
    {"BIG5-HKSCS", 950, "Traditional Chinese - BIG5-HKSCS", 0},
    {"BIG5-HKSCS:1999", 950, "Traditional Chinese - BIG5-HKSCS:1999", 0},
    {"BIG5-HKSCS:2001", 950, "Traditional Chinese - BIG5-HKSCS:2001", 0},
    {"BIG5-HKSCS:2004", 950, "Traditional Chinese - BIG5-HKSCS:2004", 0},
    {"MacChineseTrad", 10002, "Traditional Chinese - Mac Traditional Chinese", 0},
    {"CNS-Taiwan", 20000, "Traditional Chinese - CNS Taiwan", 0},
    {"TCA-Taiwan", 20001, "Traditional Chinese - TCA Taiwan", 0},
    {"Eten-Taiwan", 20002, "Traditional Chinese - Eten Taiwan", 0},
    {"IBM-Taiwan", 20003, "Traditional Chinese - IBM 5550 Taiwan", 0},
    {"TeleText-Taiwan", 20004, "Traditional Chinese - TeleText Taiwan", 0},
    {"Wang-Taiwan", 20005, "Traditional Chinese - Wang Taiwan", 0},
    {"ISO-2022-TW", 50229, "Traditional Chinese - ISO-2022-TW", 0},
    {"EBCDIC-ChineseTrad", 50937, "Traditional Chinese - EBCDIC", 0},
    // Korean
    {"EUC-KR", 51949, "Korean - EUC-KR", 0},
    {"ISO-2022-KR", 50225, "Korean - ISO-2022-KR", 0},
    {"JOHAB", 1361, "Korean - Johab", 0},
    {"UHC", 949, "Korean - Unified Hangeul Code", 0},
    {"KSC", 949, "Korean - Unified Hangeul Code", 0},
    {"MacKorean", 10003, "Korean - Mac Korean", 0},
    {"Wansung-Korean", 20949, "Korean - Wansung", 0},
    {"EBCDIC-Korean", 20833, "Korean - EBCDIC", 0},
    // Japanese
    {"EUC-JP", 51932, "Japanese - EUC-JP", 0},
    {"EUC-JP-2", 20932, "Japanese - EUC-JP (JIS X 0208 and JIS X 0212)", 0},
    {"SHIFT_JIS", 932, "Japanese - Shift JIS", 0},
    {"ISO-2022-JP", 50220, "Japanese - ISO-2022-JP", 0},
    {"ISO-2022-JP-1", 50221, "Japanese - ISO-2022-JP-1", 0},
    {"ISO-2022-JP-2", 50222, "Japanese - ISO-2022-JP-2", 0},
    {"MacJapanese", 10001, "Japanese - Mac Japanese", 0},
    {"EBCDIC-Japanese", 20290, "Japanese Katakana - EBCDIC", 0},
    {"EBCDIC-Japanese-50930", 50930, "Japanese Katakana - EBCDIC 50930", 0},
    {"EBCDIC-Japanese-50931", 50931, "Japanese Latin - EBCDIC 50931", 0},
    {"EBCDIC-Japanese-50939", 50939, "Japanese Latin and Kanji - EBCDIC 50939", 0},
    // Vietnamese and Thai
    {"VISCII", 1258, "Vietnamese - VISCII", 0},
    {"TCVN", 1258, "Vietnamese - TCVN", 0},
    {"TIS-620", 874, "Thai - TIS-620", 0},
    {"ANSI-Thai", 874, "Thai - ANSI 874", 0},
    {"ISO-8859-11", 874, "Thai - ISO-8859-11", 0},
    {"MacThai", 10021, "Thai - Mac Thai", 0},
    {"EBCDIC-Thai", 20838, "Thai - EBCDIC", 0},
    // ISCII
    {"ISCII-DE", 57002, "Devanagari - ISCII", 0},
    {"ISCII-BE", 57003, "Bengali - ISCII", 0},
    {"ISCII-TA", 57004, "Tamil - ISCII", 0},
    {"ISCII-TE", 57005, "Telugu - ISCII", 0},
    {"ISCII-AS", 57006, "Assamese - ISCII", 0},
    {"ISCII-OR", 57007, "Oriya - ISCII", 0},
    {"ISCII-KA", 57008, "Kannada - ISCII", 0},
    {"ISCII-MA", 57009, "Malayalam - ISCII", 0},
    {"ISCII-GU", 57010, "Gujarati - ISCII", 0},
    {"ISCII-PA", 57011, "Punjabi - ISCII", 0},
    // Unicode
    {"UTF-7", 65000, "Unicode - UTF-7", 0},
    {"UTF-8", 65001, "Unicode - UTF-8", 0},
    {"UTF-16LE", 1200, "Unicode - UTF-16 (little endian)", 0},
    {"UTF-16BE", 1201, "Unicode - UTF-16 (big endian)", 0},
    {"UCS-2LE", 1200, "Unicode - UCS-2 (little endian)", 0},
    {"UCS-2BE", 1201, "Unicode - UCS-2 (big endian)", 0},
    {"UTF-32LE", 12000, "Unicode - UTF-32 (little endian)", 0},
    {"UTF-32BE", 12001, "Unicode - UTF-32 (big endian)", 0},
    {"UCS-4LE", 12000, "Unicode - UCS-4 (little endian)", 0},
    {"UCS-4BE", 12001, "Unicode - UCS-4 (big endian)", 0},
    {"UTF-16", 1200, "Unicode - UTF-16", 0},
    {"UCS-2", 1200, "Unicode - UCS-2 (BMP of ISO 10646)", 0},
    {"UTF-32", 12000, "Unicode - UTF-32", 0},
    {"UCS-4", 12000, "Unicode - UCS-4 (ISO 10646)", 0},
};
// Makes a row added or dropped by accident a compile error. The tests also address rows by
// position, so a deliberate insertion moves the numbers they use.
static_assert(std::size(kRows) == 170);

// The value stored under each name. The name itself is only the map's key, which is why CPToEnc
// has to take it from there.
struct EncodingEntry {
  int32_t code_page;
  buffer description;
  uint8_t right_to_left;
};

// Orders the keys without regard to case, so names differing only in case count as the same key.
// The is_transparent member lets find take a string_view directly, without building a buffer for
// the search. The map may call the comparison with the view on either side, hence the two mixed
// overloads. All three must give the same order, because entries are placed by the buffer form and
// found by the mixed ones.
struct NoCaseLess {
  using is_transparent = void;
  bool operator()(const buffer& a, const buffer& b) const { return compare_nocase(a, b) < 0; }
  bool operator()(const buffer& a, std::string_view b) const {
    return compare_nocase(a.sv(), b) < 0;
  }
  bool operator()(std::string_view a, const buffer& b) const {
    return compare_nocase(a, b.sv()) < 0;
  }
};

using Catalogue = std::map<buffer, EncodingEntry, NoCaseLess>;

// Installed once, complete; freed by the static destructor below.
std::atomic<const Catalogue*> g_catalogue{nullptr};

// Its destructor runs with those of the other static objects. The exchange leaves null in
// g_catalogue, so the freed address is no longer published there, and if no lookup ever built the
// map, the delete gets null and does nothing. References from GetCatalogue end here, so they must
// not be used by code that runs after this destructor.
struct CatalogueOwner {
  ~CatalogueOwner() { delete g_catalogue.exchange(nullptr, std::memory_order_acq_rel); }
} g_catalogue_owner;

// Returns the shared map, running the lambda when it has not been made yet. The typed null is the
// value that g_catalogue holds until then. Callers get a const reference and do not own the map.
const Catalogue& GetCatalogue() {
  return *MadeOnce(g_catalogue, static_cast<const Catalogue*>(nullptr), [] {
    // The map owns copies of its texts, so it stays valid whoever reads it.
    auto built = std::make_unique<Catalogue>();
    // Indexing creates the key and the assignment fills its entry. Were a name repeated in another
    // case, the map would keep the first spelling but take the later row's values. If an
    // allocation throws on the way, the unique_ptr frees the partly filled map and the pointer is
    // never handed over.
    for (const EncodingRow& row : kRows) {
      (*built)[buffer(row.name)] = EncodingEntry{row.code_page, buffer(row.description),
                                                 row.right_to_left};
    }
    // Ownership leaves the unique_ptr only now that all rows are in. From here on CatalogueOwner
    // is what frees the map.
    return static_cast<const Catalogue*>(built.release());
  });
}

}  // namespace

// Views the constant table itself, so it builds no map and stays valid for the whole run. The rows
// come in the order written above, not in the map's sorted order.
std::span<const EncodingRow> EncodingRows() { return kRows; }

}  // namespace IMPL

// Gives the code page for a name in any letter case: "utf-8" and "UTF-8" both give 65001. The name
// must match a key whole, so blanks around it or an empty name lead to the tconvExp with code 1.
int32_t TTextConv::EncToCP(const buffer& encoding) {
  // Tested first, so such names never build or search the map. Parsing starts at index 2, just
  // after the prefix: "cp936" gives 936. Nothing here checks that digits follow or that the page
  // exists; "CP" alone gives 0 rather than an exception.
  if (starts_with_nocase(encoding, "CP")) return to_number(encoding, 2, npos, 10);
  const IMPL::Catalogue& catalogue = IMPL::GetCatalogue();
  const auto found = catalogue.find(encoding.sv());
  if (found != catalogue.end()) return found->second.code_page;
  wbuffer text(u"TTextConv::EncToCP - can't convert the encoding to codepage\n"
               u"  corresponding mapping doesn't exist\n"
               u"  encoding name = ");
  // Widening goes byte by byte and does not decode the name. A byte above 0x7F is sign-extended,
  // so 0xC3 appears in the message as U+FFC3.
  append_widened(text, encoding);
  throw tconvExp(1, text);
}

// Searches by value, so it may pass over every entry, unlike the keyed search in EncToCP. The
// result is a copy of the name, independent of the map. It need not be the name a caller began
// with: ISO-8859-4 converts to 28594, and that page comes back as ISO-8859-10. Converting the
// returned name again does give the same page.
buffer TTextConv::CPToEnc(int32_t code_page) {
  for (const auto& [name, entry] : IMPL::GetCatalogue()) {
    if (entry.code_page == code_page) return name;
  }
  // A page without a name is no error here. It gets a made-up name that EncToCP can read back
  // through its prefix branch: 12345 becomes "CP12345" and -5 becomes "CP-5".
  buffer name("CP");
  name.append_number(code_page);
  return name;
}

}  // namespace Ruvo
