/*
 * Checks the contact book from its JSON text up to the labels shown for a PC. Parsing, pin
 * numbering and label building are tested on plain values, whereas edits run against contacts.json
 * in a FakeProfile: a test seeds the file, calls an edit that reads and rewrites it, then loads
 * the list again. Remembered passwords take one more step, being sealed together with the server
 * and address they belong to and stored as hexadecimal text in the entry. The FakeProfile has to
 * exist before a test touches the file.
 */
#include "profile/contacts.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/hex.h"
#include "error_text.h"
#include "fake_profile.h"

namespace qb::profile {
namespace {

using qb::test::error_text;
using qb::test::FakeProfile;

// The top of the pin range, where adding one would wrap to 0.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Alias, memo, quality and saved login keep their defaults. Star and pin number are set
// independently, so a test can build the inconsistent entries that normalising has to repair, such
// as a number without a star.
Contact contact(std::string server, std::string address, std::string name, bool favorite = false,
                std::optional<std::uint64_t> pin = {}) {
  Contact c;
  c.server = std::move(server);
  c.address = std::move(address);
  c.name = std::move(name);
  c.favorite = favorite;
  c.pin_order = pin;
  return c;
}

// The key bytes count upwards from `fill`, so a shifted or shortened key shows up at a fixed
// index: with fill 4, byte 31 is 35. The cast wraps larger sums to a byte. Different fills make
// passwords that can be told apart.
Password sample_password(std::uint8_t fill) {
  Password p;
  p.salt.fill(fill);
  p.key = SecretBytes(32);
  for (std::size_t i = 0; i < 32; ++i) p.key[i] = static_cast<std::uint8_t>(fill + i);
  return p;
}

// Keeps the list order and shows an entry without a number as nullopt, so one comparison covers
// both order and absence.
std::vector<std::optional<std::uint64_t>> pins(const std::vector<Contact>& list) {
  std::vector<std::optional<std::uint64_t>> out;
  for (const auto& c : list) out.push_back(c.pin_order);
  return out;
}

std::vector<std::string> addresses(const std::vector<Contact>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.address);
  return out;
}

// Replaces the whole file without loading it first, so a test can start from duplicates or other
// lists that the edits would not build themselves.
void store(const FakeProfile& profile, const std::vector<Contact>& list) {
  qb::test::write_file(profile.file("contacts.json"), write_contacts(list));
}

// ---- file format ----

TEST(ContactsFileTest, WrittenPrettyWithKeysInFieldOrder) {
  // The two entries cover the optional keys between them: the first has pin and quality but no
  // saved login, the second the reverse. Absent optionals are left out, while an empty alias or
  // memo is still written as "".
  Contact a = contact("wss://s", "D-0123456789abcdef01234567", "PC1", true, 1);
  a.alias = "집";
  a.quality = Quality::sharp;
  Contact b = contact("wss://s", "12345678", "고객 PC");
  // Line break, quotes and backslash need escapes in JSON; the Korean text is expected unescaped.
  b.memo = "줄\n바꿈 \"인용\" \\";
  b.saved_login = "ab";
  const std::string expected =
      "[\n"
      "  {\n"
      "    \"server\": \"wss://s\",\n"
      "    \"address\": \"D-0123456789abcdef01234567\",\n"
      "    \"name\": \"PC1\",\n"
      "    \"favorite\": true,\n"
      "    \"pin_order\": 1,\n"
      "    \"alias\": \"집\",\n"
      "    \"memo\": \"\",\n"
      "    \"quality\": \"sharp\"\n"
      "  },\n"
      "  {\n"
      "    \"server\": \"wss://s\",\n"
      "    \"address\": \"12345678\",\n"
      "    \"name\": \"고객 PC\",\n"
      "    \"favorite\": false,\n"
      "    \"alias\": \"\",\n"
      "    \"memo\": \"줄\\n바꿈 \\\"인용\\\" \\\\\",\n"
      "    \"saved_login\": \"ab\"\n"
      "  }\n"
      "]";
  EXPECT_EQ(write_contacts({a, b}), expected);
  EXPECT_EQ(write_contacts({}), "[]");
  // Reading the text back has to give equal entries, which also proves that the escapes are
  // undone.
  EXPECT_EQ(parse_contacts(expected), (std::vector<Contact>{a, b}));
}

TEST(ContactsFileTest, ReadingNormalisesPinOrder) {
  const auto list = parse_contacts(R"([
    {"server":"s","address":"a","name":"n","favorite":true,"pin_order":3},
    {"server":"s","address":"b","name":"n","favorite":true},
    {"server":"s","address":"c","name":"n","favorite":false,"pin_order":9}])");
  // The highest number in the file is 9, and it counts although its entry has no star. The starred
  // entry without a number therefore gets 10, and the 9 is then removed. 3 stays as it was.
  EXPECT_EQ(pins(list), (std::vector<std::optional<std::uint64_t>>{3, 10, std::nullopt}));
  // Normalising again after a write must change nothing, or the order would drift with each load
  // and save.
  EXPECT_EQ(pins(parse_contacts(write_contacts(list))), pins(list));
}

TEST(ContactsFileTest, QualityFormsAndDefaults) {
  // Five accepted spellings: quality as an object with a null value, quality null for none,
  // unknown keys, and entries as arrays in field order. An array may stop after the first four
  // values, and the rest take their defaults.
  const auto list = parse_contacts(R"([
    {"server":"s","address":"a","name":"n","favorite":false,"quality":{"sharp":null}},
    {"server":"s","address":"b","name":"n","favorite":false,"quality":null},
    {"server":"s","address":"c","name":"n","favorite":false,"alias":"x","unknown":{"k":[1]}},
    ["s","d","n",false],
    ["s","e","n",true,null,"al","me",null,"eco"]])");
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].quality, Quality::sharp);
  EXPECT_EQ(list[1].quality, std::nullopt);
  EXPECT_EQ(list[2].alias, "x");
  EXPECT_EQ(list[3], contact("s", "d", "n"));
  EXPECT_EQ(list[4].alias, "al");
  EXPECT_EQ(list[4].quality, Quality::eco);
  // This entry is starred with a null number and no other number is in use, so counting starts at
  // 1.
  EXPECT_EQ(list[4].pin_order, 1u);
  const std::string written = write_contacts(list);
  // Writing settles on one form: the object spelling of quality comes out as a plain string,
  // unknown keys are gone, and absent values are omitted rather than written as null.
  EXPECT_NE(written.find("\"quality\": \"sharp\""), std::string::npos);
  EXPECT_EQ(written.find("unknown"), std::string::npos);
  EXPECT_EQ(written.find("null"), std::string::npos);
}

TEST(ContactsFileTest, DamagedFilesFailWithTheReadersText) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases{
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n", "EOF while parsing a value at line 2 column 0"},
      {R"([{"server":"s","address":"a","favorite":true}])", "missing field `name` at line 1 column 45"},
      {R"([{"server":"s","server":"t"}])", "duplicate field `server` at line 1 column 23"},
      {R"([7])", "invalid type: integer `7`, expected struct Contact at line 1 column 2"},
      {R"([["s","a","n"]])", "invalid length 3, expected struct Contact with 9 elements at line 1 column 14"},
      {R"([{"server":"s","address":"a","name":"n","favorite":false,"quality":"Eco"}])",
       "unknown variant `Eco`, expected one of `eco`, `auto`, `sharp`, `original` at line 1 column 72"},
      {R"([{"server":"s","address":"a","name":"n","favorite":false,"alias":null}])",
       "invalid type: null, expected a string at line 1 column 69"},
      {R"([{"server":"s","address":"a","name":"n","favorite":false,"pin_order":-2}])",
       "invalid value: integer `-2`, expected u64 at line 1 column 71"},
      {R"([] x)", "trailing characters at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text([&] { parse_contacts(c.text); }), c.error) << c.text;
}

// ---- pin order ----

TEST(PinOrderTest, NormalisationCases) {
  struct Case {
    std::string name;
    std::vector<Contact> list;
    std::vector<std::optional<std::uint64_t>> expected;
  };
  // In the second case the unstarred entry's 7 is the highest number, so the new stars get 8 and 9
  // in list order, the existing 2 stays, and the 7 is cleared. Gaps are not closed. At the top of
  // the range numbers repeat instead of wrapping to 0, which would put the newest star in front.
  const std::vector<Case> cases{
      {"nothing_starred", {contact("s", "a", "n"), contact("s", "b", "n", false, 4)}, {std::nullopt, std::nullopt}},
      {"new_stars_go_behind_every_number_in_use",
       {contact("s", "a", "n", true), contact("s", "b", "n", false, 7), contact("s", "c", "n", true, 2),
        contact("s", "d", "n", true)},
       {8, std::nullopt, 2, 9}},
      {"gaps_stay", {contact("s", "a", "n", true, 5), contact("s", "b", "n", true, 1)}, {5, 1}},
      {"saturates", {contact("s", "a", "n", true, kMax), contact("s", "b", "n", true), contact("s", "c", "n", true)},
       {kMax, kMax, kMax}},
  };
  // Taken by value because normalising changes the list in place and the table is const.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    normalize_pin_order(c.list);
    EXPECT_EQ(pins(c.list), c.expected);
  }
}

TEST(PinOrderTest, StarringAndUnstarringThroughTheFile) {
  FakeProfile profile;
  store(profile, {contact("s", "a", "n", true, 1), contact("s", "b", "n", true, 2), contact("s", "c", "n")});
  // With false as the last argument the call flips the star; it does not set it to false. The
  // entry was unstarred, so it becomes starred and gets 3, one past the highest number. True
  // removes the entry, as the edit tests show.
  update_contact_favorite("s", "c", false);
  EXPECT_EQ(pins(load_contacts()), (std::vector<std::optional<std::uint64_t>>{1, 2, 3}));
  // Unstarring drops the number and leaves the others as they are: 2 and 3 do not move up.
  update_contact_favorite("s", "a", false);
  const auto list = load_contacts();
  EXPECT_EQ(pins(list), (std::vector<std::optional<std::uint64_t>>{std::nullopt, 2, 3}));
  EXPECT_FALSE(list[0].favorite);
  // Starring again does not bring back the old 1. The highest number in use is 3, so the entry
  // goes to the end with 4.
  update_contact_favorite("s", "a", false);
  EXPECT_EQ(pins(load_contacts()), (std::vector<std::optional<std::uint64_t>>{4, 2, 3}));
}

// ---- edits ----

TEST(ContactEditTest, EditOnAProfileWithoutTheFileCreatesIt) {
  FakeProfile profile;
  EXPECT_TRUE(load_contacts().empty());
  // No entry matches, yet the edit still writes the list it read. A missing file reads as empty,
  // so "[]" is what appears.
  update_contact_favorite("s", "absent", true);
  EXPECT_EQ(qb::test::read_file(profile.file("contacts.json")), "[]");
  // Clearing a login or setting a quality for an unknown PC adds no entry either; of the edits
  // tested here, upsert is the one that creates them.
  clear_saved_login("s", "absent");
  set_contact_quality("s", "absent", Quality::eco);
  EXPECT_EQ(qb::test::read_file(profile.file("contacts.json")), "[]");
}

TEST(ContactEditTest, EditsChangeTheFirstMatchingEntryOnly) {
  FakeProfile profile;
  Contact first = contact("s", "D-1", "one");
  first.saved_login = "aa";
  Contact second = contact("s", "D-1", "two");
  second.saved_login = "bb";
  // The server is compared case-sensitively, so "S" is passed over and the match is the second
  // entry. The third has the same server and address and shows whether an edit goes on past its
  // first match.
  store(profile, {contact("S", "D-1", "other case"), first, second});
  set_contact_quality("s", "D-1", Quality::original);
  clear_saved_login("s", "D-1");
  update_contact_favorite("s", "D-1", false);
  auto list = load_contacts();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], contact("S", "D-1", "other case"));
  EXPECT_EQ(list[1].quality, Quality::original);
  EXPECT_EQ(list[1].saved_login, std::nullopt);
  EXPECT_TRUE(list[1].favorite);
  EXPECT_EQ(list[2].saved_login, "bb");
  EXPECT_FALSE(list[2].favorite);
  // True deletes the first match. Its duplicate then moves up to index 1, which is why the name
  // checked there is "two".
  update_contact_favorite("s", "D-1", true);
  list = load_contacts();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].name, "two");
}

TEST(ContactEditTest, UpsertMovesTheEntryToTheFrontAndKeepsWhatTheOperatorSet) {
  FakeProfile profile;
  Contact known = contact("s", "D-2", "old name", true, 5);
  known.alias = "집";
  known.memo = "메모";
  known.quality = Quality::sharp;
  known.saved_login = "cafe";
  // The known entry starts in the middle with a duplicate behind it, so that the move to the front
  // and the untouched duplicate can both be seen.
  store(profile, {contact("s", "D-1", "first"), known, contact("s", "D-2", "duplicate")});
  // An upsert without a password changes the name and the position, nothing else. Alias, memo,
  // star, pin number, quality and saved login belong to the operator and have to survive a
  // reconnect under a new PC name.
  upsert_contact("s", "D-2", "new name", std::nullopt);
  auto list = load_contacts();
  ASSERT_EQ(addresses(list), (std::vector<std::string>{"D-2", "D-1", "D-2"}));
  EXPECT_EQ(list[0].name, "new name");
  EXPECT_TRUE(list[0].favorite);
  EXPECT_EQ(list[0].pin_order, 5u);
  EXPECT_EQ(list[0].alias, "집");
  EXPECT_EQ(list[0].memo, "메모");
  EXPECT_EQ(list[0].quality, Quality::sharp);
  EXPECT_EQ(list[0].saved_login, "cafe");
  EXPECT_EQ(list[2].name, "duplicate");

  // An address not yet in the book gets a new entry at the front, with no star and no optional
  // values.
  upsert_contact("s", "D-3", "고객 PC", std::nullopt);
  list = load_contacts();
  EXPECT_EQ(addresses(list), (std::vector<std::string>{"D-3", "D-2", "D-1", "D-2"}));
  EXPECT_EQ(list[0], contact("s", "D-3", "고객 PC"));
}

TEST(ContactEditTest, UnknownKeysReadAndAreDroppedByTheNextEdit) {
  FakeProfile profile;
  qb::test::write_file(profile.file("contacts.json"),
                       R"([{"server":"s","address":"a","name":"n","favorite":false,"color":"blue"}])");
  EXPECT_EQ(load_contacts().size(), 1u);
  // The enumerator is called `automatic` because auto is a C++ keyword; in the file the value is
  // "auto". The edit rewrites the file from parsed entries, which have no place for "color", so
  // that key is lost.
  set_contact_quality("s", "a", Quality::automatic);
  const std::string text = qb::test::read_file(profile.file("contacts.json"));
  EXPECT_EQ(text.find("color"), std::string::npos);
  EXPECT_NE(text.find("\"quality\": \"auto\""), std::string::npos);
}

TEST(ContactEditTest, AnUnreadableFileFailsEveryEditAndStaysUnchanged) {
  FakeProfile profile;
  // One bad value in one entry makes the whole file unreadable; no entry is skipped or repaired.
  const std::string damaged = R"([{"server":"s","address":"a","name":"n","favorite":false,"quality":"Eco"}])";
  qb::test::write_file(profile.file("contacts.json"), damaged);
  const std::string expected = "unknown variant `Eco`, expected one of `eco`, `auto`, `sharp`, `original` at line 1 column 72";
  EXPECT_EQ(error_text([] { load_contacts(); }), expected);
  EXPECT_EQ(error_text([] { upsert_contact("s", "a", "n", std::nullopt); }), expected);
  // Passing a password must not hide the reading error behind a sealing result.
  EXPECT_EQ(error_text([] { upsert_contact("s", "a", "n", sample_password(1)); }), expected);
  EXPECT_EQ(error_text([] { update_contact_favorite("s", "a", false); }), expected);
  EXPECT_EQ(error_text([] { update_contact_favorite("s", "a", true); }), expected);
  EXPECT_EQ(error_text([] { clear_saved_login("s", "a"); }), expected);
  EXPECT_EQ(error_text([] { set_contact_quality("s", "a", Quality::eco); }), expected);
  // Compared as exact text: after a failed read an edit must not write, or it would replace the
  // operator's book with an empty or partial one.
  EXPECT_EQ(qb::test::read_file(profile.file("contacts.json")), damaged);
}

TEST(ContactEditTest, SealingFailureLeavesTheFileUntouched) {
  FakeProfile profile;
  store(profile, {contact("s", "a", "n")});
  const std::string before = qb::test::read_file(profile.file("contacts.json"));
  // The replacement throws whichever direction and flags it is called with, so the failure hits
  // the upsert while it seals the new password. The file must then hold neither a new entry
  // without its password nor a half-written list.
  qb::profile::set_data_protector([](std::span<const std::uint8_t>, bool, bool) -> SecretBytes {
    throw Error(kProtectedStoreError);
  });
  EXPECT_EQ(error_text([] { upsert_contact("s", "b", "n", sample_password(3)); }), kProtectedStoreError);
  EXPECT_EQ(qb::test::read_file(profile.file("contacts.json")), before);
}

// ---- remembered passwords ----

TEST(SavedLoginTest, UpsertWithAPasswordRemembersItSealedForThisEntry) {
  FakeProfile profile;
  upsert_contact("wss://s", "D-9", "PC", sample_password(4));
  auto list = load_contacts();
  ASSERT_TRUE(list[0].saved_login);
  const std::string hex = *list[0].saved_login;
  EXPECT_EQ(hex, to_hex(from_hex(hex)));  // lowercase hexadecimal
  const std::vector<std::uint8_t> sealed = from_hex(hex);
  const std::string blob(sealed.begin(), sealed.end());
  // The sealed text is an array of server, address and password, which ties the password to its
  // entry. 40 characters reach exactly through the seventh salt value, enough to prove the order
  // and the target.
  EXPECT_EQ(qb::test::fake_opened(blob).substr(0, 40), R"(["wss://s","D-9",{"salt":[4,4,4,4,4,4,4,)");
  const auto password = decode_saved_login(list[0]);
  ASSERT_TRUE(password);
  EXPECT_EQ(password->salt, sample_password(4).salt);
  // The last key byte, 35, shows that the full 32 bytes came back in order.
  EXPECT_EQ(password->key[31], 4 + 31);

  // A later upsert without a password keeps it; one with a password replaces it.
  upsert_contact("wss://s", "D-9", "PC", std::nullopt);
  // The very same text is kept, so the password is not opened and sealed again on the way.
  EXPECT_EQ(load_contacts()[0].saved_login, hex);
  upsert_contact("wss://s", "D-9", "PC", sample_password(8));
  EXPECT_EQ(decode_saved_login(load_contacts()[0])->salt[0], 8);
  clear_saved_login("wss://s", "D-9");
  // An entry without a saved login gives no password, which is a normal result and not an error.
  EXPECT_EQ(decode_saved_login(load_contacts()[0]), std::nullopt);
}

TEST(SavedLoginTest, ValuesThatDoNotBelongOrDoNotOpenFail) {
  FakeProfile profile;
  upsert_contact("wss://s", "D-1", "one", sample_password(1));
  upsert_contact("wss://s", "D-2", "two", std::nullopt);
  // Upserts insert at the front, so D-2, added last, is at index 0 and D-1 at index 1.
  const auto list = load_contacts();
  const std::string copied = *list[1].saved_login;  // D-1's value
  // Puts the value into the D-2 entry, the target the decoded server and address are compared
  // with.
  const auto with_login = [&](std::string value) {
    Contact c = list[0];
    c.saved_login = std::move(value);
    return c;
  };
  // Seals a text of the test's choice properly, so that decoding gets past the unsealing and
  // reaches the checks on the content.
  const auto sealed_hex = [](std::string_view plain) {
    const std::string blob = qb::test::fake_sealed(plain);
    return to_hex(std::span(reinterpret_cast<const std::uint8_t*>(blob.data()), blob.size()));
  };
  struct Case {
    std::string name;
    std::string value;
    std::string error;
  };
  // The cases fail one layer after another. Dropping a digit makes the length odd, while a "zz"
  // prefix keeps it even so that the character check is reached. The bytes of "[]" are good
  // hexadecimal but not sealed. Two values open but are not a triple. The last one has the right
  // address and the wrong server, so both parts of the target have to match.
  const std::vector<Case> cases{
      {"copied_from_another_entry", copied, "저장된 비밀번호의 대상 PC가 다릅니다."},
      {"odd_length", copied.substr(1), "Odd number of digits"},
      {"bad_character", "zz" + copied, "Invalid character 'z' at position 0"},
      {"not_sealed", to_hex(std::vector<std::uint8_t>{'[', ']'}), "Windows 사용자 보호 저장소를 열 수 없습니다."},
      {"two_values", sealed_hex(R"(["wss://s","D-2"])"), "invalid length 2, expected a tuple of size 3 at line 1 column 17"},
      {"other_server", sealed_hex(R"(["wss://t","D-2",{"salt":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],"key":[)" +
                                  std::string("0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}]")),
       "저장된 비밀번호의 대상 PC가 다릅니다."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text([&] { decode_saved_login(with_login(c.value)); }), c.error);
  }
}

// ---- labels ----

TEST(ContactLabelTest, ShortestDistinguishingTailsAndNameParts) {
  // These two agree in the last 6 digits and differ in the last 8, so 4 and then 6 characters are
  // not enough and the label shows 11abcdef.
  const std::string a = "D-000000000000000011abcdef";
  const std::string b = "D-000000000000000022abcdef";
  Contact home = contact("wss://s", "D-0123456789abcdef01234567", "DESKTOP-1");
  home.alias = "집";
  // An alias equal to the name is shown once, not as "OFFICE · OFFICE".
  Contact same = contact("wss://s", "D-0123456789abcdef0123beef", "OFFICE");
  same.alias = "OFFICE";
  Contact long_alias = contact("wss://s", "D-ffffffffffffffffffff4567", "DESKTOP-ABCDEFG-1234567");
  long_alias.alias = "고객사 본사 3층 회계팀 김과장님 자리 PC";
  // Another prefix before the same 24 digits: no tail of digits can tell the two apart, so the
  // label has to show the whole address.
  const std::string twin24 = "E-" + a.substr(2);
  struct Case {
    std::string name;
    Contact contact;
    std::vector<Contact> list;
    std::size_t width;
    std::string label;
  };
  // Entries with the same address, or on another server, do not lengthen the tail. Width counts
  // characters: 20 less 5 for "…4567" and 3 for the separator leaves 12, too few for alias and
  // name, so the name goes and the alias is cut in the middle. At width 16 the full address
  // already exceeds the limit, yet 4 characters of the name remain. Tails are measured in bytes:
  // in "ab가cd" the last four begin inside 가, so the whole address is used.
  const std::vector<Case> cases{
      {"shared_last_6_digits", contact("wss://s", a, "PC-A"),
       {contact("wss://s", a, "PC-A"), contact("wss://s", b, "PC-B"), contact("wss://other", a, "X")}, 44,
       "PC-A · …11abcdef"},
      {"same_id_on_another_server_does_not_count", contact("wss://s", a, "PC-A"),
       {contact("wss://s", a, "PC-A"), contact("wss://other", a, "X"), contact("wss://s", a, "duplicate")}, 44,
       "PC-A · …cdef"},
      {"alias_and_name", home, {home}, 44, "집 · DESKTOP-1 · …4567"},
      {"alias_equal_to_name", same, {same}, 44, "OFFICE · …beef"},
      {"long_base_falls_back_to_alias_and_shortens", long_alias, {long_alias}, 20, "고객사 본사 …리 PC · …4567"},
      {"whole_pc_id_when_another_shares_24_digits", contact("wss://s", a, "ABCDEFG"),
       {contact("wss://s", a, "ABCDEFG"), contact("wss://s", twin24, "T")}, 16, "AB…G · …" + a},
      {"access_code_alone", contact("s", "12345678", "고객 PC"), {contact("s", "12345678", "고객 PC")}, 44,
       "고객 PC · …5678"},
      {"access_codes_sharing_4", contact("s", "12345678", "n"), {contact("s", "99995678", "m")}, 44, "n · …345678"},
      {"access_codes_sharing_6", contact("s", "12345678", "n"), {contact("s", "11345678", "m")}, 44, "n · …12345678"},
      {"short_address", contact("s", "1234", "n"), {contact("s", "x1234", "m")}, 44, "n · …1234"},
      {"non_ascii_tail_on_a_boundary", contact("s", "가abcd", "n"), {}, 44, "n · …abcd"},
      {"non_ascii_tail_off_a_boundary", contact("s", "ab가cd", "n"), {}, 44, "n · …ab가cd"},
      {"line_breaks_become_blanks", contact("s", "12345678", "줄\n바\r꿈"), {}, 44, "줄 바 꿈 · …5678"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(short_pc_id_suffix(c.contact, c.list, c.width), c.label);
  }
}

TEST(ContactLabelTest, NoteTargetOfAStoredAndAnUnknownPc) {
  FakeProfile profile;
  Contact home = contact("wss://s", "D-0123456789abcdef01234567", "DESKTOP-1");
  home.alias = "집";
  store(profile, {home});
  // For a PC in the book the stored alias and name make the label, and the name passed in is
  // ignored.
  EXPECT_EQ(contact_label("sess-1", "wss://s", home.address, "고객 PC"),
            (NoteTarget{"wss://s", home.address, "sess-1", "집 · DESKTOP-1 · …4567"}));
  // For an unknown PC the label is the passed name and the full address, with no ellipsis or
  // shortening.
  EXPECT_EQ(contact_label("sess-2", "wss://s", "12345678", "고객 PC"),
            (NoteTarget{"wss://s", "12345678", "sess-2", "고객 PC · 12345678"}));
  // A book that cannot be read labels every PC as unknown.
  qb::test::write_file(profile.file("contacts.json"), "{");
  // load_contacts throws on such a file, but here the error is swallowed, so that a damaged book
  // does not keep a note from getting its target. The stored alias is out of reach, hence the full
  // address.
  EXPECT_EQ(contact_label("sess-3", "wss://s", home.address, "DESKTOP-1").label, "DESKTOP-1 · " + home.address);
}

}  // namespace
}  // namespace qb::profile
