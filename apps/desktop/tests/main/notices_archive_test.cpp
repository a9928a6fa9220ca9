// The notices archive the build embeds: the same bytes as the archive file it wrote, a plain,
// reproducible ZIP layout, and the notices of every component linked into the program.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "main/notices_archive.h"
#include "support/test_support.h"

namespace qb::main {
namespace {

std::string embedded_archive() {
  const auto bytes = notices_archive_bytes();
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Reads an n-byte little-endian number, starting from its last byte: 50 4b 05 06 gives 0x06054b50.
// n may be at most 4, the width of the result. The cast to an unsigned byte keeps values from 0x80
// up from being sign-extended into the higher bits.
std::uint32_t le(const std::string& b, std::size_t at, int n) {
  if (at + n > b.size()) throw std::out_of_range("read past the end of the archive");
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
  return v;
}

struct Entry {
  std::uint32_t method, flags, time, date, crc, packed, size, offset;
};

// Reads the central directory and checks each entry against its local header; records every
// layout rule that does not hold as a test failure.
std::map<std::string, Entry> read_layout(const std::string& zip) {
  std::map<std::string, Entry> entries;
  // The end record is 22 bytes long when it has no comment, so it must start exactly here; a
  // comment would push it forward and break the signature check below.
  const std::size_t eocd = zip.size() - 22;
  EXPECT_EQ(le(zip, eocd, 4), 0x06054b50u) << "no end record, or an archive comment";
  EXPECT_EQ(le(zip, eocd + 20, 2), 0u) << "archive comment";
  const std::uint32_t count = le(zip, eocd + 10, 2);
  const std::uint32_t cd_size = le(zip, eocd + 12, 4);
  const std::uint32_t cd_offset = le(zip, eocd + 16, 4);
  EXPECT_EQ(cd_offset + cd_size, eocd) << "bytes between the directory and its end record";

  std::size_t at = cd_offset;
  // Where the next local header has to start, which is 0 for the first entry.
  std::size_t expected_local = 0;
  std::string previous;
  for (std::uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(le(zip, at, 4), 0x02014b50u);
    const std::uint32_t name_len = le(zip, at + 28, 2);
    // The values follow the field order of Entry, not of the file: the directory stores the flags
    // at 8, before the method at 10.
    const Entry e{le(zip, at + 10, 2), le(zip, at + 8, 2),  le(zip, at + 12, 2), le(zip, at + 14, 2),
                  le(zip, at + 16, 4), le(zip, at + 20, 4), le(zip, at + 24, 4), le(zip, at + 42, 4)};
    const std::string name = zip.substr(at + 46, name_len);
    SCOPED_TRACE(name);
    EXPECT_EQ(le(zip, at + 30, 2), 0u) << "extra field";
    EXPECT_EQ(le(zip, at + 32, 2), 0u) << "entry comment";
    // 0 is stored, 8 is deflate.
    EXPECT_TRUE(e.method == 0 || e.method == 8) << "method " << e.method;
    // With this bit set, the CRC and sizes would follow the data instead of standing in the local
    // header, where they are compared below.
    EXPECT_EQ(e.flags & 0x8, 0u) << "data descriptor";
    EXPECT_EQ(e.time, 0u) << "timestamp not fixed";
    // A DOS date holds the day in bits 0 to 4, the month in bits 5 to 8 and the years since 1980
    // above them, so month 1 and day 1 give 33.
    EXPECT_EQ(e.date, (1u << 5) | 1u) << "date not 1980-01-01";
    EXPECT_GT(e.size, 0u) << "empty notice";
    // The strict comparison also rejects a repeated name, which would otherwise overwrite its
    // earlier entry in the map.
    EXPECT_LT(previous, name) << "entries not in ascending order";
    previous = name;

    // The local header repeats the entry, and the entries follow each other without gaps.
    EXPECT_EQ(e.offset, expected_local) << "gap before the entry";
    EXPECT_EQ(le(zip, e.offset, 4), 0x04034b50u);
    EXPECT_EQ(le(zip, e.offset + 8, 2), e.method);
    EXPECT_EQ(le(zip, e.offset + 14, 4), e.crc);
    EXPECT_EQ(le(zip, e.offset + 18, 4), e.packed);
    EXPECT_EQ(le(zip, e.offset + 22, 4), e.size);
    EXPECT_EQ(le(zip, e.offset + 28, 2), 0u) << "extra field in the local header";
    EXPECT_EQ(zip.substr(e.offset + 30, le(zip, e.offset + 26, 2)), name);
    // The local header has 30 fixed bytes, then the name and the packed data. An entry at 0 with a
    // 16-character name and 100 packed bytes puts the next one at 146.
    expected_local = e.offset + 30 + name_len + e.packed;

    entries[name] = e;
    // The extra field and comment were checked to be empty, so the next directory entry follows
    // the name directly.
    at += 46 + name_len;
  }
  EXPECT_EQ(expected_local, cd_offset) << "bytes between the last entry and the directory";
  EXPECT_EQ(at, eocd);
  return entries;
}

// One entry's text, as an independent reader (unzip) extracts it.
std::string extract(const std::string& zip_path, const std::string& entry) {
  // Error output is dropped: if unzip fails, the text comes back empty and the caller's size check
  // fails, because no entry may have size 0.
  const std::string cmd = "unzip -p '" + zip_path + "' '" + entry + "' 2>/dev/null";
  // The deleter runs pclose on every way out, and is not called when popen returned null.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  if (!pipe) return {};
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, pipe.get())) > 0;) out.append(buf, n);
  return out;
}

TEST(NoticesArchive, EmbeddedBytesAreTheArchiveTheBuildWrote) {
  const std::string embedded = embedded_archive();
  ASSERT_GE(embedded.size(), 4u);
  // The explicit length 4 takes exactly the signature of a local file header.
  EXPECT_EQ(embedded.substr(0, 4), std::string("PK\x03\x04", 4));
  EXPECT_EQ(embedded, qb::test::read_file(QB_NOTICES_ARCHIVE_PATH));
}

TEST(NoticesArchive, IsAPlainReproducibleZip) {
  const auto entries = read_layout(embedded_archive());
  EXPECT_FALSE(entries.empty());
}

TEST(NoticesArchive, CarriesTheNoticeOfEveryLinkedComponent) {
  struct Notice {
    const char* entry;
    std::vector<const char*> says;
  };
  const Notice notices[] = {
      {"go/copyright.txt", {"The Go Authors", "patent"}},
      {"go-packages/github.com/pion/webrtc/v3/copyright.txt", {"Pion", "Permission is hereby granted"}},
      {"go-packages/github.com/pion/ice/v2/copyright.txt", {"Pion"}},
      {"go-packages/github.com/pion/dtls/v2/copyright.txt", {"Pion"}},
      {"go-packages/github.com/pion/sctp/copyright.txt", {"Pion"}},
      {"go-packages/github.com/pion/srtp/v2/copyright.txt", {"Pion"}},
      {"go-packages/golang.org/x/sys/LICENSE.txt", {"The Go Authors"}},
      {"go-packages/golang.org/x/sys/PATENTS.txt", {"Additional IP Rights Grant"}},
      {"libvpx/LICENSE.txt", {"WebM Project"}},
      {"libvpx/PATENTS.txt", {"Additional IP Rights Grant", "WebM"}},
      {"asio/copyright.txt", {"Kohlhoff", "Boost Software License"}},
      {"nlohmann-json/copyright.txt", {"Niels Lohmann", "Permission is hereby granted"}},
      {"mingw-w64/copyright.txt", {"mingw-w64", "winpthreads"}},
      {"gcc-runtime/copyright.txt", {"GCC RUNTIME LIBRARY EXCEPTION", "libstdc++"}},
      {"gcc-runtime/GPL-3.txt", {"GNU GENERAL PUBLIC LICENSE", "Version 3"}},
  };
  const auto entries = read_layout(embedded_archive());
  for (const Notice& n : notices) {
    SCOPED_TRACE(n.entry);
    // Has to be an ASSERT, as entries.at below would throw for a missing name.
    ASSERT_TRUE(entries.count(n.entry)) << "missing from the archive";
    const std::string text = extract(QB_NOTICES_ARCHIVE_PATH, n.entry);
    // Compares with the uncompressed size from the directory, so a cut-off extraction fails even
    // if the phrases are found.
    EXPECT_EQ(text.size(), entries.at(n.entry).size);
    for (const char* phrase : n.says) EXPECT_NE(text.find(phrase), std::string::npos) << phrase;
  }
}

}  // namespace
}  // namespace qb::main
