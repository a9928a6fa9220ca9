// Checks of the receiving side and the file-system layer on real files, compiled into the native
// tests (POSIX backend) and into the Windows tests under Wine (Win32 backend), so that both
// backends meet the same expectations. Included inside namespace qb::files::test::{anonymous}.

const std::atomic<bool> kNotCancelled{false};

// What a reception of `bytes` at `target` leaves after all bytes arrived and "finish" came.
void receive_whole(const fs::path& target, const std::string& bytes, const std::optional<std::string>& digest) {
  IncomingFile file = prepare_incoming_file(target, bytes.size(), digest, kNotCancelled);
  // An earlier partial file makes start_offset its length, so just the missing tail is appended;
  // otherwise the offset is 0 and the whole text goes in.
  file.append(text_bytes(bytes).subspan(file.start_offset));
  // The record is handed over by move, because finishing ends its use; nothing may be appended to
  // it afterwards.
  finish_incoming_file(std::move(file));
}

// ---- the file-system layer ----

TEST(FileSystemTest, NoReplaceMoveRefusesAnExistingTargetAndKeepsBoth) {
  TempDir tmp;
  const fs::path from = tmp.path() / "from.bin";
  const fs::path to = tmp.path() / "to.bin";
  std::optional<OpenFile> file = create_new_file(from, true);
  ASSERT_TRUE(file);
  file->write_all(text_bytes("new"));
  write_file(to, "old");
  // What counts here is that the move fails at all, so the text is not compared; message_of yields
  // "no error" when the call throws nothing.
  EXPECT_NE(message_of([&] { move_file_no_replace(*file, from, to); }), "no error");
  file->close();
  EXPECT_EQ(read_file(from), "new");
  EXPECT_EQ(read_file(to), "old");
}

// The move gets the open handle as well as both names, so that it can compare what now lies at the
// new name with the file the caller holds.
TEST(FileSystemTest, NoReplaceMoveRenamesTheOpenFileAndChecksItArrived) {
  TempDir tmp;
  const fs::path from = tmp.path() / "a";
  std::optional<OpenFile> file = create_new_file(from, true);
  ASSERT_TRUE(file);
  file->write_all(text_bytes("content"));
  const fs::path to = tmp.path() / utf8("보고서 ✅.txt");
  move_file_no_replace(*file, from, to);
  file->close();
  // Comparing the complete listing also proves that the old name "a" is gone, which reading the
  // new file alone would not show.
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"보고서 ✅.txt"});
  EXPECT_EQ(read_file(to), "content");

  // A handle on another file than the one that was moved is noticed.
  write_file(from, "other");
  // `to` is the file moved above and `from` has just been created anew, so handle and source name
  // stand for two different files. The message is checked, not where the files end up.
  const OpenFile unrelated = open_for_read(to);
  EXPECT_EQ(message_of([&] { move_file_no_replace(unrelated, from, tmp.path() / "b"); }),
            "이동한 파일을 확인할 수 없습니다.");
}

TEST(FileSystemTest, CreateNewFileNeverOpensAnExistingName) {
  TempDir tmp;
  write_file(tmp.path() / "taken", "keep");
  // A taken name gives an empty result instead of an error, so a caller can tell it from a real
  // failure such as the missing parent folder below, which throws.
  EXPECT_FALSE(create_new_file(tmp.path() / "taken", false));
  EXPECT_EQ(read_file(tmp.path() / "taken"), "keep");
  EXPECT_NE(message_of([&] { create_new_file(tmp.path() / "missing" / "x", false); }), "no error");
}

TEST(FileSystemTest, QueriesWithoutAndWithFollowingLinks) {
  TempDir tmp;
  write_file(tmp.path() / "f", "12345");
  fs::create_directory(tmp.path() / "d");
  const FileInfo file = *query_entry(tmp.path() / "f");
  EXPECT_EQ(file.kind, FileKind::file);
  EXPECT_EQ(file.size, 5u);
  EXPECT_FALSE(file.reparse_point);
  EXPECT_EQ(query_entry(tmp.path() / "d")->kind, FileKind::directory);
  EXPECT_EQ(query_target(tmp.path() / "d")->kind, FileKind::directory);
  EXPECT_FALSE(query_entry(tmp.path() / "none"));
  // A missing parent folder also counts as "not there": the query returns empty and does not
  // throw.
  EXPECT_FALSE(query_entry(tmp.path() / "none" / "deeper"));
  EXPECT_FALSE(query_target(tmp.path() / "none"));
  // The walk needs the system's reason for a missing entry.
  try {
    entry_info(tmp.path() / "none");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    // The queries above answer a missing entry with an empty result; entry_info throws instead,
    // and the error must carry the system's code.
    EXPECT_TRUE(e.os_code());
  }
  // The amount differs from machine to machine, so the test asks only that one is reported.
  EXPECT_TRUE(available_space(tmp.path()));
}

TEST(FileSystemTest, ListsAFolderWithItsUnicodeNames) {
  TempDir tmp;
  write_file(tmp.path() / utf8("사진 😀.jpg"), "");
  fs::create_directory(tmp.path() / utf8("빈 폴더"));
  std::vector<std::string> names;
  for (const FolderChild& child : list_folder(tmp.path())) {
    // The name is optional, so it must be checked before the next lines dereference it.
    ASSERT_TRUE(child.name);
    EXPECT_EQ(child.path, tmp.path() / utf8(*child.name));
    names.push_back(*child.name);
  }
  // The listing promises no order. After sorting by UTF-8 bytes, "빈" (EB...) comes before "사"
  // (EC...).
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"빈 폴더", "사진 😀.jpg"}));
  EXPECT_TRUE(list_folder(tmp.path() / utf8("빈 폴더")).empty());
}

TEST(FileSystemTest, PinsOnlyPlainFolders) {
  TempDir tmp;
  write_file(tmp.path() / "file", "x");
  // The result is an open handle on the folder, which is what does the pinning; it lasts as long
  // as the returned object.
  EXPECT_TRUE(require_plain_folder(tmp.path()).is_open());
  EXPECT_EQ(message_of([&] { require_plain_folder(tmp.path() / "file"); }), "일반 폴더를 선택하세요.");
  // A missing folder is an error too, but the test does not tie it to the message for something
  // that is not a plain folder.
  EXPECT_NE(message_of([&] { require_plain_folder(tmp.path() / "missing"); }), "no error");
}

// ---- the hash of an offered file ----

TEST(Sha256FileTest, HashesExactlyTheOfferedSize) {
  TempDir tmp;
  const std::string content = pattern_bytes(200000);
  write_file(tmp.path() / "f", content);
  struct Case {
    std::uint64_t size;
    std::string expected;
  };
  // The content is 200000 bytes long. Sizes below that must hash just the prefix, with 131073
  // being one byte past two blocks of 64 KiB; 200001 asks for one byte more than there is and must
  // fail instead of hashing what it got.
  const Case cases[] = {
      {0, sha256_hex("")},
      {1, sha256_hex(content.substr(0, 1))},
      {65536, sha256_hex(content.substr(0, 65536))},
      {131073, sha256_hex(content.substr(0, 131073))},  // a file that grew after its offer
      {200000, sha256_hex(content)},
      {200001, "unexpected end of file"},  // a file that shrank
  };
  for (const Case& c : cases) {
    OpenFile file = open_for_read(tmp.path() / "f");
    file.seek(100);  // the position before the call does not matter
    // Holds either the digest or the error text, so a single comparison covers the sizes that
    // succeed and the one that fails.
    std::string got;
    try {
      got = sha256_file(file, c.size, kNotCancelled);
    } catch (const Error& e) {
      got = e.message();
    }
    EXPECT_EQ(got, c.expected) << c.size;
  }
}

TEST(Sha256FileTest, ARaisedCancelFlagStopsBeforeReading) {
  TempDir tmp;
  write_file(tmp.path() / "f", "abc");
  OpenFile file = open_for_read(tmp.path() / "f");
  const std::atomic<bool> cancelled{true};
  EXPECT_EQ(message_of([&] { sha256_file(file, 3, cancelled); }), "파일 준비 취소");
  // Nothing was read: the position is still at the start.
  std::uint8_t first = 0;
  // The read must deliver its one byte before `first` means anything, hence the ASSERT.
  ASSERT_EQ(file.read({&first, 1}), 1u);
  EXPECT_EQ(first, 'a');
}

// ---- receiving a single file ----

TEST(IncomingFileTest, ReceivesVerifiesAndMovesToTheFinalName) {
  TempDir tmp;
  const std::string bytes = pattern_bytes(40000);
  for (const bool with_digest : {true, false}) {
    const fs::path target = tmp.path() / (with_digest ? "with.bin" : "without.bin");
    IncomingFile file = prepare_incoming_file(
        target, bytes.size(), with_digest ? std::optional(sha256_hex(bytes)) : std::nullopt, kNotCancelled);
    EXPECT_EQ(file.start_offset, 0u);
    // The partial file's name contains the digest, so a reception without one has no partial path
    // and cannot be resumed later.
    EXPECT_EQ(file.partial_path.has_value(), with_digest);
    const std::string temporary_name = path_to_utf8(file.temporary->path.filename());
    // Ten characters: the four of ".tmp" and six more.
    EXPECT_EQ(temporary_name.size(), 10u);
    EXPECT_TRUE(temporary_name.starts_with(".tmp"));
    // Feeds the 40000 bytes as 16384, 16384 and 7232; std::min keeps the last subspan inside the
    // data.
    for (std::size_t at = 0; at < bytes.size(); at += 16384) {
      file.append(text_bytes(bytes).subspan(at, std::min<std::size_t>(16384, bytes.size() - at)));
    }
    finish_incoming_file(std::move(file));
    EXPECT_EQ(read_file(target), bytes);
  }
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"with.bin", "without.bin"}));
}

TEST(IncomingFileTest, PartialFileNames) {
  // The suffix follows the complete file name, extension included, and the folder stays the same,
  // so the partial file lies next to its target.
  EXPECT_EQ(partial_file_path(fs::path("dir") / "report.pdf", "ab12"), fs::path("dir") / "report.pdf.qbm-ab12.part");
  EXPECT_EQ(partial_file_path(utf8("사진.jpg"), "00"), utf8("사진.jpg.qbm-00.part"));
}

TEST(IncomingFileTest, ResumesFromAPartialFile) {
  const std::string bytes = pattern_bytes(150000);
  const std::string digest = sha256_hex(bytes);
  // Partial lengths: none at all, a piece, more than one copy read, and the whole file.
  for (const std::size_t kept : {std::size_t{0}, std::size_t{1}, std::size_t{70000}, bytes.size()}) {
    TempDir tmp;
    const fs::path target = tmp.path() / "report.pdf";
    // The name is spelled out here instead of being taken from partial_file_path, so the test also
    // pins the format on disk. For 0 no file is written, which is the fresh start.
    if (kept > 0) write_file(tmp.path() / ("report.pdf.qbm-" + digest + ".part"), bytes.substr(0, kept));
    IncomingFile file = prepare_incoming_file(target, bytes.size(), digest, kNotCancelled);
    EXPECT_EQ(file.start_offset, kept);
    // The count starts with the kept bytes because completeness is judged on the whole file: with
    // 70000 kept, 80000 more reach 150000.
    EXPECT_EQ(file.received, kept);
    EXPECT_EQ(file.partial_path->filename(), utf8("report.pdf.qbm-" + digest + ".part"));
    // The partial file has been taken over: only the temporary file is left.
    EXPECT_EQ(names_in(tmp.path()).size(), 1u);
    // When the whole file was kept, this appends an empty span and finishing must still succeed.
    file.append(text_bytes(bytes).subspan(kept));
    // Finishing compares against the digest of all the bytes, so it passes only if the kept part
    // was hashed as well as the appended one.
    finish_incoming_file(std::move(file));
    EXPECT_EQ(read_file(target), bytes) << kept;
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"report.pdf"});
  }
}

TEST(IncomingFileTest, RefusesAnUnusablePartialFileAndLeavesNothingBehind) {
  const std::string digest = sha256_hex("abcd");
  const std::string partial = "t.bin.qbm-" + digest + ".part";
  TempDir longer;
  // Five bytes for an offer of four: no prefix of the offered file can be that long. The second
  // case puts a folder under the partial file's name.
  write_file(longer.path() / partial, "abcde");
  TempDir folder;
  fs::create_directory(folder.path() / partial);
  for (const TempDir* tmp : {&longer, &folder}) {
    EXPECT_EQ(message_of([&] { prepare_incoming_file(tmp->path() / "t.bin", 4, digest, kNotCancelled); }),
              "이 경로의 부분 파일을 사용할 수 없습니다.");
    // The refused entry stays in place under its own name, and no temporary file appears beside
    // it.
    EXPECT_EQ(names_in(tmp->path()), std::vector<std::string>{partial});
  }
}

TEST(IncomingFileTest, PreparationRefusals) {
  TempDir tmp;
  write_file(tmp.path() / "exists", "x");
  EXPECT_EQ(message_of([&] { prepare_incoming_file(tmp.path() / "exists", 1, std::nullopt, kNotCancelled); }),
            "이미 존재하는 저장 경로입니다.");
  fs::create_directory(tmp.path() / "dir");
  EXPECT_EQ(message_of([&] { prepare_incoming_file(tmp.path() / "dir", 1, std::nullopt, kNotCancelled); }),
            "이미 존재하는 저장 경로입니다.");
  // 2^60 bytes divided by 2^20 gives 2^40 = 1099511627776 MiB, the figure expected below. The
  // space left varies, so only the start and end of the message are compared.
  const std::string space =
      message_of([&] { prepare_incoming_file(tmp.path() / "huge", std::uint64_t{1} << 60, std::nullopt, kNotCancelled); });
  EXPECT_TRUE(space.starts_with("저장 공간이 부족합니다. 필요 1099511627776 MiB · 남음 ")) << space;
  EXPECT_TRUE(space.ends_with(" MiB")) << space;
  // Neither "huge" nor a temporary file was created by the refused calls.
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"dir", "exists"}));
}

TEST(IncomingFileTest, CancelWhileTakingOverThePartialFileKeepsIt) {
  TempDir tmp;
  const std::string digest = sha256_hex("abcd");
  const std::string partial = "t.bin.qbm-" + digest + ".part";
  write_file(tmp.path() / partial, "ab");
  const std::atomic<bool> cancelled{true};
  // Two of four bytes are waiting, so there is something to take over when the raised flag stops
  // the preparation.
  EXPECT_EQ(message_of([&] { prepare_incoming_file(tmp.path() / "t.bin", 4, digest, cancelled); }),
            "이어받기 준비 취소");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{partial});
  EXPECT_EQ(read_file(tmp.path() / partial), "ab");
}

TEST(IncomingFileTest, AnInterruptedReceptionIsKeptOnlyWithADigestAndData) {
  const std::string bytes = pattern_bytes(1000);
  const std::string digest = sha256_hex(bytes);
  struct Case {
    bool digest;
    std::size_t received;
    bool clear_partial;  // a cancel
    bool kept;
  };
  // In order: data with a digest is kept; with no data there is nothing to resume; without a
  // digest there is no partial name to keep it under; after a cancel the data is dropped although
  // it could be resumed.
  const Case cases[] = {
      {true, 300, false, true}, {true, 0, false, false}, {false, 300, false, false}, {true, 300, true, false}};
  for (const Case& c : cases) {
    TempDir tmp;
    {
      // The record lives only in this inner block. Its destruction at the closing brace is the
      // interruption, and the folder must not be listed before that.
      IncomingFile file = prepare_incoming_file(tmp.path() / "t.bin", bytes.size(),
                                                c.digest ? std::optional(digest) : std::nullopt, kNotCancelled);
      file.append(text_bytes(bytes).first(c.received));
      // Clearing the path is how a cancel is expressed: cleanup then has no name to keep the data
      // under and deletes the temporary file.
      if (c.clear_partial) file.partial_path.reset();
    }
    const std::vector<std::string> left = names_in(tmp.path());
    if (c.kept) {
      // ASSERT, since left[0] below needs the entry to exist.
      ASSERT_EQ(left, std::vector<std::string>{"t.bin.qbm-" + digest + ".part"});
      EXPECT_EQ(read_file(tmp.path() / left[0]), bytes.substr(0, c.received));
    } else {
      EXPECT_TRUE(left.empty()) << c.digest << " " << c.received;
    }
  }
}

TEST(IncomingFileTest, FinishRefusalsAndWhatTheyLeave) {
  const std::string bytes = pattern_bytes(5000);
  const std::string digest = sha256_hex(bytes);
  {
    TempDir tmp;
    IncomingFile file = prepare_incoming_file(tmp.path() / "t.bin", bytes.size(), digest, kNotCancelled);
    file.append(text_bytes(bytes).first(4999));
    EXPECT_EQ(message_of([&] { finish_incoming_file(std::move(file)); }), "파일이 완전하지 않습니다.");
    // One byte is missing, but the 4999 received are good for a later resume. `file` is still in
    // scope here, so the partial file must be in place once the finish call has failed, not only
    // at the end of the block.
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"t.bin.qbm-" + digest + ".part"});
  }
  {
    TempDir tmp;
    // The length will be right and only the digest wrong. Such bytes must not be kept, as resuming
    // from them could never pass the check.
    IncomingFile file = prepare_incoming_file(tmp.path() / "t.bin", bytes.size(), sha256_hex("other"), kNotCancelled);
    file.append(text_bytes(bytes));
    EXPECT_EQ(message_of([&] { finish_incoming_file(std::move(file)); }),
              "파일 내용 검증에 실패했습니다. 다시 전송하세요.");
    EXPECT_TRUE(names_in(tmp.path()).empty());
  }
  {
    TempDir tmp;
    IncomingFile file = prepare_incoming_file(tmp.path() / "t.bin", bytes.size(), digest, kNotCancelled);
    file.append(text_bytes(bytes));
    // The name was free during preparation and is taken only now, so the refusal has to come from
    // the final step, which must not replace the other file.
    write_file(tmp.path() / "t.bin", "someone else's");
    EXPECT_NE(message_of([&] { finish_incoming_file(std::move(file)); }), "no error");
    EXPECT_EQ(read_file(tmp.path() / "t.bin"), "someone else's");
    EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"t.bin"});
  }
}

TEST(IncomingFileTest, AMovedRecordCarriesTheFileAlong) {
  TempDir tmp;
  IncomingFile file = prepare_incoming_file(tmp.path() / "t.bin", 3, std::nullopt, kNotCancelled);
  file.append(text_bytes("ab"));
  // The count and the open temporary file move together: "c" is the third of three bytes, so
  // finishing succeeds only if "ab" came along.
  IncomingFile moved = std::move(file);
  file.drop_incoming_file();  // the empty husk deletes nothing
  moved.append(text_bytes("c"));
  finish_incoming_file(std::move(moved));
  EXPECT_EQ(read_file(tmp.path() / "t.bin"), "abc");
}

// ---- receiving a batch item ----

TEST(BatchItemTest, CreatesTheFoldersOnTheWayAndPinsThem) {
  TempDir tmp;
  const std::string bytes = "사진";
  std::optional<IncomingFile> file =
      prepare_receive_blocking(tmp.path(), "여행/2024 😀/a.txt", false, bytes.size(), sha256_hex(bytes), kNotCancelled);
  ASSERT_TRUE(file);
  // The destination itself, "여행" and "2024 😀"; the file's own name is not a folder to pin.
  EXPECT_EQ(file->pinned_folders.size(), 3u);
  file->append(text_bytes(bytes));
  finish_incoming_file(std::move(*file));
  EXPECT_EQ(read_file(tmp.path() / utf8("여행/2024 😀/a.txt")), bytes);

  // A folder item has no content to receive, so creating the folder is the whole job and the
  // result is empty.
  EXPECT_FALSE(prepare_receive_blocking(tmp.path(), "여행/빈 폴더", true, 0, std::nullopt, kNotCancelled));
  EXPECT_EQ(names_in(tmp.path() / utf8("여행")), (std::vector<std::string>{"2024 😀", "빈 폴더"}));
  // An existing folder on the way is fine.
  EXPECT_FALSE(prepare_receive_blocking(tmp.path(), "여행/빈 폴더", true, 0, std::nullopt, kNotCancelled));
}

TEST(BatchItemTest, Refusals) {
  TempDir tmp;
  write_file(tmp.path() / "a.txt", "x");
  write_file(tmp.path() / "file", "x");
  fs::create_directory(tmp.path() / "sub");
  const std::string digest = sha256_hex("x");
  struct Case {
    fs::path destination;
    std::string entry;
    bool directory;
    std::optional<std::string> digest;
    std::string expected;
  };
  // Each row has one fault. Unlike a single file, a batch file must come with a digest; ".." is
  // refused as a name; and a plain file cannot serve as a folder, whether on the way or as the
  // destination.
  const Case cases[] = {
      {tmp.path(), "a.txt", false, digest, "같은 이름의 항목이 이미 있습니다."},
      {tmp.path(), "sub", false, digest, "같은 이름의 항목이 이미 있습니다."},
      {tmp.path(), "new.txt", false, std::nullopt, "파일 해시 오류"},
      {tmp.path(), "../escape.txt", false, digest, "사용할 수 없는 파일 이름입니다. .."},
      {tmp.path(), "file/x.txt", false, digest, "일반 폴더를 선택하세요."},
      {tmp.path() / "file", "x.txt", false, digest, "일반 폴더를 선택하세요."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_of([&] { prepare_receive_blocking(c.destination, c.entry, c.directory, 1, c.digest, kNotCancelled); }),
              c.expected)
        << c.entry;
  }
  // The refused calls added nothing, neither "new.txt" nor a temporary file.
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"a.txt", "file", "sub"}));
  EXPECT_TRUE(names_in(tmp.path() / "sub").empty());
}
