// Tests of the file steps (atomic replace, optional read, locks, show-notes) on real files, compiled
// into the native test executable and into the Windows one, so that both implementations meet the
// same expectations. Included inside namespace qb::profile::{anonymous} after the helpers
// `error_text`, TempDir and ScopedEnv.

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.push_back(path_to_utf8(entry.path().filename()));
  std::sort(out.begin(), out.end());
  return out;
}

TEST(AtomicFileTest, CreatesAndReplacesWithExactlyTheBytes) {
  TempDir tmp;
  const fs::path target = tmp.path() / "contacts.json";
  write_file_atomic(target, std::string_view("first"));
  EXPECT_EQ(qb::test::read_file(target), "first");
  const std::string binary("\0\x01\xff tail", 8);
  write_file_atomic(target, binary);
  EXPECT_EQ(qb::test::read_file(target), binary);
  write_file_atomic(target, std::string_view());
  EXPECT_EQ(qb::test::read_file(target), "");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"contacts.json"});
}

TEST(AtomicFileTest, RelativeTargetIsWrittenInItsOwnFolder) {
  TempDir tmp;
  fs::create_directory(tmp.path() / "sub");
  const auto old_cwd = fs::current_path();
  fs::current_path(tmp.path());
  write_file_atomic("sub/x.json", std::string_view("[]"));
  fs::current_path(old_cwd);
  EXPECT_EQ(qb::test::read_file(tmp.path() / "sub" / "x.json"), "[]");
  EXPECT_EQ(names_in(tmp.path() / "sub"), std::vector<std::string>{"x.json"});
}

TEST(AtomicFileTest, FailedReplaceKeepsTheOldTargetAndRemovesTheCopy) {
  TempDir tmp;
  // A folder in the target's place cannot be replaced by a file.
  const fs::path target = tmp.path() / "history.json";
  fs::create_directory(target);
  qb::test::write_file(target / "inside", "old");
  EXPECT_NE(error_text([&] { write_file_atomic(target, std::string_view("new")); }), "no error");
  EXPECT_EQ(qb::test::read_file(target / "inside"), "old");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"history.json"});
  // A missing folder fails at the temporary file.
  EXPECT_NE(error_text([&] { write_file_atomic(tmp.path() / "none" / "x", std::string_view("x")); }), "no error");
}

TEST(AtomicFileTest, ReadOptionalFileTellsMissingFromUnreadable) {
  TempDir tmp;
  EXPECT_EQ(read_optional_file(tmp.path() / "absent.json"), std::nullopt);
  EXPECT_EQ(read_optional_file(tmp.path() / "no-folder" / "absent.json"), std::nullopt);
  qb::test::write_file(tmp.path() / "present", std::string("a\0b", 3));
  EXPECT_EQ(read_optional_file(tmp.path() / "present"), std::string("a\0b", 3));
  qb::test::write_file(tmp.path() / "empty", "");
  EXPECT_EQ(read_optional_file(tmp.path() / "empty"), std::string());
  EXPECT_NE(error_text([&] { read_optional_file(tmp.path()); }), "no error");
}

TEST(FileLockTest, TwoHandlesConflictWithinOneProcess) {
  TempDir tmp;
  const fs::path path = tmp.path() / "x.lock";
  FileLock first = FileLock::open(path);
  ASSERT_TRUE(first.try_lock());
  FileLock second = FileLock::open(path);
  EXPECT_FALSE(second.try_lock());
  first.close();
  EXPECT_TRUE(second.try_lock());
  // Opening never truncates or writes the lock file.
  second.close();
  qb::test::write_file(path, "keep");
  FileLock third = FileLock::open(path);
  ASSERT_TRUE(third.try_lock());
  EXPECT_EQ(qb::test::read_file(path), "keep");
}

TEST(FileLockTest, ProfileLockWaitsForTheHolder) {
  TempDir tmp;
  ScopedEnv env("QBM_PROFILE_DIR", path_to_utf8(tmp.path()));
  FileLock held = lock_profile();
  std::atomic<bool> released{false};
  std::atomic<bool> acquired_while_held{false};
  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    FileLock mine = lock_profile();
    acquired_while_held = !released.load();
    acquired = true;
  });
  // Give the waiter every chance to get in wrongly before the holder lets go.
  for (int i = 0; i < 50 && !acquired; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(4));
  released = true;
  held.close();
  waiter.join();
  EXPECT_TRUE(acquired);
  EXPECT_FALSE(acquired_while_held);
  EXPECT_TRUE(fs::exists(tmp.path() / "profile.lock"));
}

TEST(FileLockTest, ListenerLockFailsAtOnceWhileHeld) {
  TempDir tmp;
  ScopedEnv env("QBM_PROFILE_DIR", path_to_utf8(tmp.path()));
  std::optional<FileLock> first(acquire_listener_lock());
  EXPECT_EQ(error_text([] { acquire_listener_lock(); }),
            "다른 창에서 이 PC의 접속을 받고 있습니다. 해당 창의 지원을 먼저 종료하세요.");
  // The listener lock and the profile lock are separate files.
  FileLock profile = lock_profile();
  first.reset();
  FileLock again = acquire_listener_lock();
}

TEST(ShowNotesTest, FlagIsThePresenceOfTheFile) {
  TempDir tmp;
  ScopedEnv env("QBM_PROFILE_DIR", path_to_utf8(tmp.path()));
  const fs::path file = tmp.path() / "show-notes";
  set_show_notes(false);  // absent: nothing to do
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(show_notes_requested());
  set_show_notes(true);
  EXPECT_EQ(qb::test::read_file(file), "1");
  set_show_notes(true);
  EXPECT_EQ(qb::test::read_file(file), "1");
  EXPECT_TRUE(show_notes_requested());
  set_show_notes(false);
  EXPECT_FALSE(fs::exists(file));
  // A folder of that name is not the flag.
  fs::create_directory(file);
  EXPECT_FALSE(show_notes_requested());
}

