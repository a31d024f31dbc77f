/*
 * Runs SeparatorFor on small tables of names and heads and compares the byte it returns with the
 * one expected. The first test keeps a name that decides nothing, so that the text alone tells.
 * The second keeps a text that is plainly comma-separated, so that a tab can only come from the
 * name, then passes explicit choices that both name and text may contradict.
 */
#include "app/separator_sniffer.h"

#include <string>

#include <gtest/gtest.h>

namespace Tabvert {
namespace {

TEST(SeparatorFor, TellsTheSeparatorFromTheFirstRows) {
  // Sixteen rows with one semicolon each, then a seventeenth with two. SplitsRowsAlike stops once
  // it has counted kSniffedRows rows, so the odd one is never compared; were it read, the answer
  // would be the comma.
  std::string past_the_sniffed_rows;
  for (int i = 0; i < kSniffedRows; ++i) past_the_sniffed_rows += "a;b\r\n";
  past_the_sniffed_rows += "c;d;e\r\n";
  const struct {
    const char* name;
    std::string head;
    // Decides what an unfinished last row means: "a;b", "c;d", "e;f;g" gives the semicolon when
    // false, as the third row is cut and left out, but the comma when true, as its two separators
    // then differ from one.
    bool whole;
    char separator;
  } cases[] = {
      {"comma", "id,name,amount\r\n1,Zoë,12.50\r\n", true, ','},
      {"German export with decimal commas",
       "Artikel;Preis;Menge\r\nApfel;1,50;3\r\nBirne;0,99;12\r\n", true, ';'},
      {"French export with quoted semicolons and line ends",
       "\"Nom\";\"Adresse\"\r\n\"Dupont\";\"12 rue X; bât. B\r\n75001\"\r\n\"Durand\";\"\"\r\n",
       true, ';'},
      {"quoted commas in the first row", "\"Name, Vorname\";Preis\r\n\"Müller, Hans\";1,50\r\n",
       true, ';'},
      {"trailing empty fields", "a;b;;\r\nc;;;\r\n;;;\r\n", true, ';'},
      {"tab", "name\tcount\nx, y\t1\n", true, '\t'},
      {"lone CR line ends", "a;b\rc;d\r", true, ';'},
      {"blank lines between rows", "\r\na;b\r\n\r\nc;d\r\n\r\n", true, ';'},
      {"last row cut by the end of the head", "a;b\r\nc;d\r\ne;f;g", false, ';'},
      {"rows past the first ones do not count", past_the_sniffed_rows, true, ';'},
      {"a comma in the first row: as every file before", "a,b;c\r\nd;e\r\nf;g\r\n", true, ','},
      {"a quote only opens a field at its start", "Name;\"Preis, EUR\"\r\nA;1\r\nB;2\r\n", true,
       ','},
      {"decimal comma in a first row without header", "Apfel;1,50\r\nBirne;0,99\r\n", true,
       ','},
      {"comma in the first row that is not blank", "\r\na,b;c\r\nd;e\r\n", true, ','},
      // Nothing to tell by: the comma.
      {"empty", "", true, ','},
      {"one row", "Name;Preis;Menge\r\n", true, ','},
      {"one row without a line end", "Name;Preis;Menge", true, ','},
      {"one row and blank lines", "a;b\r\n\r\n\r\n", true, ','},
      {"second row cut by the end of the head", "a;b\r\nc;", false, ','},
      {"the head ends inside the first row", "a;b;c;d", false, ','},
      {"text with semicolons in some rows", "Hinweis; bitte lesen\r\nDanke\r\nGruß; Hans\r\n",
       true, ','},
      {"ragged rows", "a;b\r\nc;d;e\r\n", true, ','},
      {"the last row of the whole file differs", "a;b\r\nc;d\r\ne;f;g", true, ','},
      {"one column", "alpha\nbeta\n", true, ','},
      {"semicolon and tab both fit", "a;b\tc\nd;e\tf\n", true, ','},
      {"quoting the semicolon breaks", "\"a\"x;b\r\nc;d\r\n", true, ','},
      {"a quoted field the whole file leaves open", "a;b\r\nc;\"d\r\n", true, ','},
  };
  for (const auto& c : cases) {
    // The label is printed on failure, as the cases share this one line.
    EXPECT_EQ(SeparatorFor(Separator::kAuto, u"data.csv", c.head, c.whole), c.separator)
        << c.name;
  }
}

TEST(SeparatorFor, TsvAndTabNamesAreTabSeparatedAndAChoiceIsTaken) {
  const std::string commas = "a,b\r\nc,d\r\n";
  const struct {
    std::u16string name;
    // Only a four-character ending after the last directory end counts, dot included: "data.tsvx"
    // has five, and "data.tsv/x.csv" is judged by "x.csv".
    char separator;
  } names[] = {
      {u"data.tsv", '\t'},     {u"DATA.TSV", '\t'},       {u"d/x.Tab", '\t'},
      {u"data.tsv.csv", ','},  {u"data.tsv/x.csv", ','},  {u"datatsv", ','},
      {u"data.tsvx", ','},     {u"data.tabs", ','},
  };
  for (const auto& n : names) {
    // Copying unit by unit into a narrow string keeps the name readable because these names are
    // all ASCII.
    EXPECT_EQ(SeparatorFor(Separator::kAuto, n.name, commas, true), n.separator)
        << std::string(n.name.begin(), n.name.end());
  }
  const std::string semicolons = "a;b\r\nc;d\r\n";
  for (const std::string& head : {commas, semicolons}) {
    EXPECT_EQ(SeparatorFor(Separator::kComma, u"x.tsv", head, true), ',');
    EXPECT_EQ(SeparatorFor(Separator::kSemicolon, u"x.tsv", head, true), ';');
    // Named .csv here, since with x.tsv the name alone would give the tab and the choice would
    // prove nothing.
    EXPECT_EQ(SeparatorFor(Separator::kTab, u"x.csv", head, true), '\t');
  }
}

}  // namespace
}  // namespace Tabvert
