// Golden cases for the INI text: what small files read as, and what they hold after
// writes.
#include "ini/profile_document.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillfen {
namespace {

using namespace std::string_literals;

// The UTF-8 byte-order mark. Objects at namespace scope in one file are initialised in the order
// of their definition, so this must stay above the tables that concatenate it.
const std::string kBom = "\xEF\xBB\xBF";
// Found in no row's file, so getting it back proves that the key was not found. An empty default
// could not be told from a key whose value is empty.
const std::string kDefault = "<default>";

struct ReadCase {
  const char* name;
  // A std::string because some rows hold NUL bytes. Those literals need the s suffix: converted
  // from a plain literal, the text would end at its first NUL.
  std::string file;
  const char* section;
  const char* key;
  // One more than the longest result, as with a C buffer that needs room for its terminator: 255
  // allows 254 bytes, 1 and 0 both allow none.
  std::size_t size;
  std::string expected;
};

// The limit counts bytes, but a cut never leaves half a character. With size 255 the limit is 254:
// after 253 letters, the two bytes C3 A9 fill places 254 and 255, so the cut would split them and
// both go. After 252 letters they end exactly at 254 and stay. The "b" behind them is a literal of
// its own because b is a hex digit and would be taken into the \xA9 escape.
const ReadCase kReadCases[] = {
    {"plain", "[Init]\nNotePad=/bin/ed\n", "Init", "NotePad", 255, "/bin/ed"},
    {"CR LF line ends", "[Init]\r\nA=1\r\nNotePad=/bin/ed\r\n", "Init", "NotePad", 255, "/bin/ed"},
    {"byte-order mark", kBom + "[Init]\nNotePad=/bin/ed\n", "Init", "NotePad", 255, "/bin/ed"},
    {"byte-order mark and CR LF", kBom + "[Init]\r\nNotePad=/bin/ed\r\n", "Init", "NotePad", 255,
     "/bin/ed"},
    {"byte-order mark only at the start counts", "\n" + kBom + "[Init]\nNotePad=/x\n", "Init",
     "NotePad", 255, kDefault},
    {"blanks around names and values", "  [ Init ]  \n\t NotePad \t=\t /bin/ed  \n", "Init",
     "NotePad", 255, "/bin/ed"},
    {"blanks inside a value kept", "[Init]\nNotePad=/my tools/ed it\n", "Init", "NotePad", 255,
     "/my tools/ed it"},
    {"names in another letter case", "[INIT]\nnotepad=/bin/ed\n", "Init", "NotePad", 255,
     "/bin/ed"},
    {"asked in another letter case", "[Init]\nNotePad=/bin/ed\n", "iNiT", "NOTEPAD", 255,
     "/bin/ed"},
    {"comment lines are not keys", "[Init]\n;NotePad=/a\n # NotePad=/b\n", "Init", "NotePad", 255,
     kDefault},
    {"comments between keys", "; top\n[Init]\n; c\nNotePad=/bin/ed\n# d\n", "Init", "NotePad", 255,
     "/bin/ed"},
    {"semicolon inside a value is not a comment", "[Init]\nFilters=*;*.txt; ; x\n", "Init",
     "Filters", 4095, "*;*.txt; ; x"},
    {"first of a duplicated key", "[Init]\nNotePad=/first\nNotePad=/second\n", "Init", "NotePad",
     255, "/first"},
    {"duplicate section headers make one section",
     "[Init]\nA=1\n[Other]\nNotePad=/other\n[init]\nNotePad=/second-block\n", "Init", "NotePad",
     255, "/second-block"},
    {"key before any section", "NotePad=/x\n[Init]\n", "Init", "NotePad", 255, kDefault},
    {"key of another section", "[Other]\nNotePad=/x\n[Init]\nA=1\n", "Init", "NotePad", 255,
     kDefault},
    {"similar key names do not match", "[Init]\nNotePadX=/x\nNote Pad=/y\n", "Init", "NotePad", 255,
     kDefault},
    {"similar section names do not match", "[Init2]\nNotePad=/x\n", "Init", "NotePad", 255,
     kDefault},
    {"empty file", "", "Init", "NotePad", 255, kDefault},
    {"missing key", "[Init]\nFilters=*;\n", "Init", "NotePad", 255, kDefault},
    {"empty value reads as empty", "[Init]\nFilters=\n", "Init", "Filters", 4095, ""},
    {"blank value reads as empty", "[Init]\nFilters=  \t\n", "Init", "Filters", 4095, ""},
    {"no final newline", "[Init]\nNotePad=/bin/ed", "Init", "NotePad", 255, "/bin/ed"},
    {"equals sign inside a value", "[Init]\nNotePad=/a=b\n", "Init", "NotePad", 255, "/a=b"},
    {"double quotes taken off", "[Init]\nNotePad=\" /a b \"\n", "Init", "NotePad", 255, " /a b "},
    {"single quotes taken off", "[Init]\nNotePad='/a'\n", "Init", "NotePad", 255, "/a"},
    {"unmatched quotes kept", "[Init]\nNotePad=\"/a'\n", "Init", "NotePad", 255, "\"/a'"},
    {"a lone quote kept", "[Init]\nNotePad=\"\n", "Init", "NotePad", 255, "\""},
    {"quotes inside kept", "[Init]\nNotePad=/a\"b\"\n", "Init", "NotePad", 255, "/a\"b\""},
    {"header without closing bracket", "[Init\nNotePad=/x\n", "Init", "NotePad", 255, "/x"},
    {"text after the header", "[Init] ; note\nNotePad=/x\n", "Init", "NotePad", 255, "/x"},
    {"line without equals sign is passed over", "[Init]\nNotePad\nNotePad=/x\n", "Init", "NotePad",
     255, "/x"},
    {"line with an empty name is passed over", "[Init]\n=/y\n = /z\nNotePad=/x\n", "Init",
     "NotePad", 255, "/x"},
    {"NUL byte ends a value", "[Init]\nNotePad=/bin/ed\0junk\n"s, "Init", "NotePad", 255,
     "/bin/ed"},
    {"NUL bytes on other lines", "\0\0\n[Init]\n\0=\0\nNotePad=/x\n"s, "Init", "NotePad", 255,
     "/x"},
    {"invalid UTF-8 passed through", "[Init]\nNotePad=/\xFF\xFE\x80\n", "Init", "NotePad", 255,
     "/\xFF\xFE\x80"},
    {"300-byte value cut to 254", "[Init]\nNotePad=" + std::string(300, 'e') + "\n", "Init",
     "NotePad", 255, std::string(254, 'e')},
    {"254-byte value kept whole", "[Init]\nNotePad=" + std::string(254, 'e') + "\n", "Init",
     "NotePad", 255, std::string(254, 'e')},
    {"5000-byte value cut to 4094", "[Init]\nFilters=" + std::string(5000, 'f') + "\n", "Init",
     "Filters", 4095, std::string(4094, 'f')},
    {"cut drops a character it would split",
     "[Init]\nNotePad=" + std::string(253, 'a') + "\xC3\xA9" + "b\n", "Init", "NotePad", 255,
     std::string(253, 'a')},
    {"character ending at the cut is kept",
     "[Init]\nNotePad=" + std::string(252, 'a') + "\xC3\xA9" + "b\n", "Init", "NotePad", 255,
     std::string(252, 'a') + "\xC3\xA9"},
    {"cut drops a four-byte character whole",
     "[Init]\nNotePad=" + std::string(252, 'a') + "\xF0\x9F\x98\x80\n", "Init", "NotePad", 255,
     std::string(252, 'a')},
    {"size 1 gives empty", "[Init]\nNotePad=/x\n", "Init", "NotePad", 1, ""},
    {"size 0 gives empty", "[Init]\nNotePad=/x\n", "Init", "NotePad", 0, ""},
};

TEST(ProfileDocumentRead, TableOfCases) {
  for (const ReadCase& row : kReadCases) {
    // Built anew for each row and const, which holds GetString to being callable without changing
    // the document.
    const ProfileDocument document(row.file);
    // All rows fail on this same line, so the message has to name the row.
    EXPECT_EQ(document.GetString(row.section, row.key, kDefault, row.size), row.expected)
        << "case: " << row.name;
  }
}

// The caller's default obeys the same size limit as a stored value, so a caller can rely on the
// length whether or not the key exists.
TEST(ProfileDocumentRead, DefaultIsCutLikeAValue) {
  const ProfileDocument document("");
  // Size 4 leaves room for three bytes.
  EXPECT_EQ(document.GetString("Init", "NotePad", "abcdef", 4), "abc");
  // The text is five bytes, two letters and one three-byte character. Size 5 leaves room for four,
  // which ends inside that character, so it is dropped whole.
  EXPECT_EQ(document.GetString("Init", "NotePad", "ab\xE2\x82\xAC", 5), "ab");
}

struct CutCase {
  const char* name;
  std::string text;
  // The plain limit, with nothing taken off for a terminator: "abc" with 3 stays whole, whereas
  // GetString would need size 4 for it.
  std::size_t maxBytes;
  std::string expected;
};

// Only a character that straddles the cut is removed; malformed bytes are not repaired. In the row
// with the truncated sequence the bytes are C3 61 C3 A9 and the limit is 2. The cut falls just
// before the second C3, where a new character starts, so nothing is split and the broken first C3
// stays. Stray continuation bytes have no lead byte to go back to, so each counts as one and the
// text is cut exactly at the limit.
const CutCase kCutCases[] = {
    {"short text untouched", "abc", 5, "abc"},
    {"exact length untouched", "abc", 3, "abc"},
    {"ASCII cut", "abcdef", 3, "abc"},
    {"two-byte character split", "a\xC3\xA9", 2, "a"},
    {"three-byte character split after one byte", "a\xE2\x82\xAC", 2, "a"},
    {"three-byte character split after two bytes", "a\xE2\x82\xAC", 3, "a"},
    {"three-byte character kept",
     "a\xE2\x82\xAC"
     "b",
     4, "a\xE2\x82\xAC"},
    {"four-byte character split after three bytes", "\xF0\x9F\x98\x80", 3, ""},
    {"stray continuation bytes count as single bytes", "a\x80\x80\x80\x80", 3, "a\x80\x80"},
    {"invalid lead byte counts as one byte", "a\xFF\xC3", 2, "a\xFF"},
    {"truncated sequence before the cut is not dropped",
     "\xC3"
     "a\xC3\xA9",
     2,
     "\xC3"
     "a"},
    {"cut to nothing", "abc", 0, ""},
};

TEST(CutAtCharacterBoundary, TableOfCases) {
  for (const CutCase& row : kCutCases) {
    // A copy, because the function shortens its argument in place and the table is const.
    std::string text = row.text;
    CutAtCharacterBoundary(text, row.maxBytes);
    EXPECT_EQ(text, row.expected) << "case: " << row.name;
  }
}

struct Write {
  const char* key;
  std::string value;
};

// The writes of a row go to one document in the order given, so a later write meets the lines that
// an earlier one added or replaced.
struct WriteCase {
  const char* name;
  std::string before;
  std::vector<Write> writes;  // all to section "Init"
  // The complete text, not just the written lines, so a row also fails when a comment, blank line
  // or line end elsewhere is disturbed.
  std::string expected;
};

// Reading strips outer blanks and then one pair of matching quotes, so a value that would lose
// either is written inside an extra pair of double quotes: the three characters "q" become ""q"",
// and reading takes off the outer pair only. A quote in the middle, as in /a"b, needs none. A
// value is stored only up to its first CR, LF or NUL, which is why the row with [Evil] cannot
// start a new section. For a duplicated key the first line holds the value and the later ones go,
// even those under a second header of the same section.
const WriteCase kWriteCases[] = {
    {"new file gets the section, then the keys in order",
     "",
     {{"NotePad", "/usr/bin/xdg-open"}, {"Filters", "*;*.txt;*.htm*;"}},
     "[Init]\nNotePad=/usr/bin/xdg-open\nFilters=*;*.txt;*.htm*;\n"},
    {"replaced in place, everything else kept",
     "; top comment\n[Other]\nA = 1\n\n[Init]\n; about the editor\nNotePad=/old\nX=2\n\n"
     "[Last]\nB=3\n",
     {{"NotePad", "/new"}},
     "; top comment\n[Other]\nA = 1\n\n[Init]\n; about the editor\nNotePad=/new\nX=2\n\n"
     "[Last]\nB=3\n"},
    {"both keys replaced, never twice",
     "[Init]\nNotePad=/old\nFilters=*;\n",
     {{"NotePad", "/new"}, {"Filters", "*.c;"}, {"NotePad", "/newer"}},
     "[Init]\nNotePad=/newer\nFilters=*.c;\n"},
    {"missing key added after the section's last key",
     "[Init]\nNotePad=/x\n\n[Other]\nA=1\n",
     {{"Filters", "*;"}},
     "[Init]\nNotePad=/x\nFilters=*;\n\n[Other]\nA=1\n"},
    {"missing key added before a comment that leads the next section",
     "[Init]\nA=1\n; the next one\n[Other]\n",
     {{"NotePad", "/x"}},
     "[Init]\nA=1\nNotePad=/x\n; the next one\n[Other]\n"},
    {"missing key in an empty section goes under its header",
     "[Init]\n\n[Other]\n",
     {{"Filters", "*;"}},
     "[Init]\nFilters=*;\n\n[Other]\n"},
    {"missing section added at the end after a blank line",
     "[Other]\nA=1\n",
     {{"NotePad", "/x"}, {"Filters", "*;"}},
     "[Other]\nA=1\n\n[Init]\nNotePad=/x\nFilters=*;\n"},
    {"no second blank line before an added section",
     "[Other]\nA=1\n\n",
     {{"NotePad", "/x"}},
     "[Other]\nA=1\n\n[Init]\nNotePad=/x\n"},
    {"added after a last line without newline",
     "[Other]\nA=1",
     {{"NotePad", "/x"}},
     "[Other]\nA=1\n\n[Init]\nNotePad=/x\n"},
    {"key added after a last key without newline",
     "[Init]\nA=1",
     {{"NotePad", "/x"}},
     "[Init]\nA=1\nNotePad=/x\n"},
    {"replaced last line keeps having no newline",
     "[Init]\nNotePad=/old",
     {{"NotePad", "/new"}},
     "[Init]\nNotePad=/new"},
    {"CR LF file keeps CR LF, added lines too",
     "[Init]\r\nNotePad=/old\r\nA=1\r\n",
     {{"NotePad", "/new"}, {"Filters", "*;"}},
     "[Init]\r\nNotePad=/new\r\nA=1\r\nFilters=*;\r\n"},
    {"CR LF file gets a CR LF section",
     "[Other]\r\nA=1\r\n",
     {{"NotePad", "/x"}},
     "[Other]\r\nA=1\r\n\r\n[Init]\r\nNotePad=/x\r\n"},
    {"each untouched line keeps its own line end",
     "[Other]\nA=1\r\n[Init]\r\nNotePad=/old\n",
     {{"NotePad", "/new"}, {"Filters", "*;"}},
     "[Other]\nA=1\r\n[Init]\r\nNotePad=/new\nFilters=*;\n"},
    {"byte-order mark kept",
     kBom + "[Init]\nNotePad=/old\n",
     {{"NotePad", "/new"}},
     kBom + "[Init]\nNotePad=/new\n"},
    {"empty value written as Key=",
     "[Init]\nNotePad=/old\nFilters=*;\n",
     {{"NotePad", ""}, {"Filters", ""}},
     "[Init]\nNotePad=\nFilters=\n"},
    {"existing line in another case and with blanks is replaced",
     "[ init ]\n  notepad = /old  \n",
     {{"NotePad", "/new"}},
     "[ init ]\nNotePad=/new\n"},
    {"a line that already reads as the value is left as it is",
     "[INIT]\n  notepad = /x  \n",
     {{"NotePad", "/x"}},
     "[INIT]\n  notepad = /x  \n"},
    {"later duplicates dropped, other sections untouched",
     "[Init]\nNotePad=/a\nA=1\nNotePad=/b\n[Other]\nNotePad=/c\n[Init]\nNotePad=/d\nB=2\n",
     {{"NotePad", "/new"}},
     "[Init]\nNotePad=/new\nA=1\n[Other]\nNotePad=/c\n[Init]\nB=2\n"},
    {"duplicates dropped even when the first already holds the value",
     "[Init]\nNotePad=/a\nNotePad=/b\n",
     {{"NotePad", "/a"}},
     "[Init]\nNotePad=/a\n"},
    {"added to the first of two headers of the section",
     "[Init]\nA=1\n[Other]\n[Init]\nB=2\n",
     {{"NotePad", "/x"}},
     "[Init]\nA=1\nNotePad=/x\n[Other]\n[Init]\nB=2\n"},
    {"key before any section is not the section's key",
     "NotePad=/loose\n[Init]\nA=1\n",
     {{"NotePad", "/x"}},
     "NotePad=/loose\n[Init]\nA=1\nNotePad=/x\n"},
    {"value with blanks at an end is quoted",
     "",
     {{"NotePad", " /a b "}},
     "[Init]\nNotePad=\" /a b \"\n"},
    {"value enclosed in quotes is quoted again",
     "",
     {{"NotePad", "\"q\""}, {"Filters", "'*'"}},
     "[Init]\nNotePad=\"\"q\"\"\nFilters=\"'*'\"\n"},
    {"quotes inside a value are not quoted", "", {{"NotePad", "/a\"b"}}, "[Init]\nNotePad=/a\"b\n"},
    {"value cut before a line end",
     "[Init]\nA=1\n",
     {{"NotePad", "/a\n[Evil]\r\nB=2"}},
     "[Init]\nA=1\nNotePad=/a\n"},
    {"value cut before a NUL byte", "", {{"NotePad", "/a\0b"s}}, "[Init]\nNotePad=/a\n"},
    {"NUL bytes and invalid UTF-8 elsewhere are kept",
     "\0\xFF\n[Init]\nX=\xC3\n"s,
     {{"NotePad", "/x"}},
     "\0\xFF\n[Init]\nX=\xC3\nNotePad=/x\n"s},
};

TEST(ProfileDocumentWrite, TableOfCases) {
  for (const WriteCase& row : kWriteCases) {
    ProfileDocument document(row.before);
    for (const Write& write : row.writes) {
      // True means that the names were acceptable. It is also returned when the line already holds
      // the value and when the value has to be shortened.
      EXPECT_TRUE(document.WriteString("Init", write.key, write.value)) << "case: " << row.name;
    }
    const std::string after = document.Serialize();
    EXPECT_EQ(after, row.expected) << "case: " << row.name;
    // Changed compares by effect, not by calls: writing /x over "  notepad = /x  " must leave it
    // false, while dropping a duplicate makes it true although the first line already held the
    // value.
    EXPECT_EQ(document.Changed(), after != row.before) << "case: " << row.name;

    // What was written last to each key reads back, from the text as saved.
    const ProfileDocument reread(after);
    for (const Write& write : row.writes) {
      std::string last;
      // Goes through all writes without stopping, so the last one to this key wins. Where NotePad
      // is set to /new and later to /newer, both turns of the outer loop expect /newer.
      for (const Write& other : row.writes) {
        // One side is made a std::string because comparing two const char pointers would compare
        // addresses, not text.
        if (std::string(other.key) == write.key) last = other.value;
      }
      // Repeats the shortening that WriteString does. Without a match find_first_of gives npos and
      // substr keeps the whole value; the s suffix is what puts the NUL into the set.
      last = last.substr(0, last.find_first_of("\r\n\0"s));
      // 5000 is far above the length of any value in the table, so the size limit cannot hide a
      // difference.
      EXPECT_EQ(reread.GetString("Init", write.key, kDefault, 5000), last)
          << "case: " << row.name << ", key " << write.key;
    }
  }
}

// A name is refused when its line would read back as something else: " A" would lose its blank,
// "A=B" would become key A, "[A" a header, ";A" and "#A" comments, and a line end would make two
// lines.
TEST(ProfileDocumentWrite, RefusesNamesThatCannotBeWritten) {
  const std::string before = "[Init]\nA=1\n";
  const char* const badKeys[] = {"", " A", "A ", "A=B", "[A", ";A", "#A", "A\nB", "A\rB"};
  for (const char* key : badKeys) {
    // A new document for each name, so that one wrongly accepted name cannot spoil the checks of
    // the next.
    ProfileDocument document(before);
    EXPECT_FALSE(document.WriteString("Init", key, "v")) << "key: '" << key << "'";
    EXPECT_EQ(document.Serialize(), before) << "key: '" << key << "'";
    EXPECT_FALSE(document.Changed()) << "key: '" << key << "'";
  }
  // Section names have their own list: a ']' closes a header, so it may not occur inside the name.
  const char* const badSections[] = {"", " Init", "In]it", "In\nit"};
  for (const char* section : badSections) {
    ProfileDocument document(before);
    EXPECT_FALSE(document.WriteString(section, "A", "v")) << "section: '" << section << "'";
    EXPECT_EQ(document.Serialize(), before) << "section: '" << section << "'";
  }
  ProfileDocument document(before);
  // Apart from the lists because they hold C strings, in which "A\0B" would already end after the
  // A.
  EXPECT_FALSE(document.WriteString("Init", "A\0B"s, "v"));
}

// Without a write, even lines that the reader passes over must come out unaltered: doubled CRs, a
// header without its bracket, an empty name, NUL bytes and invalid UTF-8.
TEST(ProfileDocumentWrite, UnchangedTextSerializesByteForByte) {
  const std::string files[] = {
      "", "no newline", kBom + "[Init]\r\nA=1\r\n\r\n; c\n", "\0\0\r\r\n[x\n=\n"s, "\xFF\xFE\n\n\n",
  };
  for (const std::string& file : files) {
    EXPECT_EQ(ProfileDocument(file).Serialize(), file);
  }
}

}  // namespace
}  // namespace quillfen
