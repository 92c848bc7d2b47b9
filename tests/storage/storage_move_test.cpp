/*
 * Checks that moving the launcher's folders keeps the player's data whole, whether the move
 * succeeds, fails or is killed part way. Tree builds a small install root, and its hooks point the
 * recorded location and the journal at temporary files and declare the volumes equal or different,
 * which selects the rename or the copy path. run_move does a move in this process and collects its
 * events; kill_move_at does one in a forked child and kills it at a chosen step, after which
 * recover_storage_move plays the next start. Trees are compared as text snapshots. Frozen writes
 * are process-wide state, so they must be thawed between moves.
 */
#include "storage/storage_move.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "core/files.h"
#include "core/write_freeze.h"
#include "platform/install_location.h"
#include "startup/config.h"
#include "startup/data_dir.h"
#include "support/temp_dir.h"
#include "support/undeletable_file.h"

namespace ozo {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Creates missing parents and replaces an existing file, so it also serves to overwrite one later
// in a test.
void put_with_mode(const fs::path& p, const std::string& text, mode_t mode = 0644) {
  fs::create_directories(p.parent_path());
  // The unnamed stream is destroyed at the end of this statement, so the text is written out
  // before the mode is set. Setting the mode explicitly keeps the umask from altering it.
  std::ofstream(p, std::ios::binary) << text;
  ::chmod(p.c_str(), mode);
}

// Any failed read becomes a visible marker, so a comparison fails with readable text instead of
// stopping the test.
std::string read_or_missing(const fs::path& p) {
  auto r = read_file(p);
  return r ? *r : std::string("<missing>");
}

// Everything below `root` as text: kind, mode, content or link text.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // Keys are relative to the root, so trees in different places compare equal when their contents
  // match.
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto rel = it->path().lexically_relative(root).string();
    // lstat describes a link itself; stat would report the mode of its target and fail on a
    // dangling link.
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    // The mode is printed in decimal: 0600 shows as 384 and 0755 as 493 in a failed comparison.
    const std::string mode = std::to_string(st.st_mode & 07777);
    // Links are asked about first because is_directory follows them. Hard links look like separate
    // files here, so expect_moved compares inode numbers as well.
    if (it->is_symlink())
      out[rel] = "link " + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      out[rel] = "dir " + mode;
    else
      out[rel] = "file " + mode + " " + read_or_missing(it->path());
  }
  return out;
}

// An install root as the launcher leaves it: data with a pool file hard
// linked into a pack, links, a runtime with an executable, the builds, and a
// file of somebody else's in the root.
struct Tree {
  // Members are initialised in the order they are declared, and each path below builds on an
  // earlier one, so tmp has to stay first.
  TempDir tmp{"ozo-move"};
  fs::path root = tmp.path() / "old" / "OZO Launcher";
  fs::path data = root / "game_data";
  // The recorded location and the journal lie outside root, so moving or removing the root's
  // folders cannot touch them.
  fs::path store = tmp.path() / "config" / "registry.json";
  fs::path journal = tmp.path() / "config" / "storage-move.json";

  Tree() {
    // Private modes on the config and the session file show up in the snapshots, so a move that
    // widened them would fail the comparison.
    put_with_mode(data / "config.json", "{\"channel\": \"beta\"}\n", 0600);
    put_with_mode(data / "session.secret", "token-of-the-player", 0600);
    put_with_mode(data / "pack-pool" / "ab" / "abcdef", std::string(100000, 'p'));
    fs::create_directories(data / "instances" / "x" / "pack" / "mods");
    // One file under two names. A copy that treats them separately would keep the content but
    // break the link, which snapshot() cannot see.
    fs::create_hard_link(data / "pack-pool" / "ab" / "abcdef", data / "instances" / "x" / "pack" / "mods" / "a.jar");
    // Resolved from the folder the link lies in, so it stays correct after a move with its text
    // unchanged.
    fs::create_symlink("mods/a.jar", data / "instances" / "x" / "pack" / "relative-link");
    // Points into the folder that moves, so its text has to be rewritten; left alone it would
    // dangle once the old data is gone.
    fs::create_symlink(data / "pack-pool" / "ab" / "abcdef", data / "instances" / "x" / "pack" / "absolute-link");
    // Points outside the data and has to keep its text. The target need not exist, since just the
    // link text is compared.
    fs::create_symlink("/etc/hostname", data / "outside-link");
    // Forty small files give the copy enough steps for tests to fail it at index 20 or kill it at
    // index 30 while data is still on its way.
    for (int i = 0; i < 40; ++i) put_with_mode(data / "instances" / "x" / "pack" / "files" / std::to_string(i), std::to_string(i));
    put_with_mode(root / "runtime" / "linux-x64" / "jre" / "bin" / "java", "#!/bin/sh\n", 0755);
    put_with_mode(root / "bin" / "staged.txt", "0.1.37\n");
    put_with_mode(root / "notes-of-someone-else.txt", "keep me");
  }

  // Starts from the system hooks and replaces what would reach outside the temporary folder. The
  // lambda captures this Tree, so the hooks must not outlive it. The volume answer is a claim that
  // the test makes, not a measurement.
  StorageMoveHooks hooks(bool same_volume) {
    StorageMoveHooks h = system_storage_move_hooks();
    h.write_location = [this](const fs::path& r) { return write_install_location_to(store, r); };
    h.same_volume = [same_volume](const fs::path&, const fs::path&) { return same_volume; };
    // Does nothing, so folders that could not be removed stay until a test calls the recovery
    // itself.
    h.remove_later = [](const std::vector<fs::path>&) {};
    h.journal_file = journal;
    return h;
  }
  // Uses the same journal file and location file as hooks(), so a recovery sees exactly what the
  // move before it wrote.
  StorageJournalStore journal_store() {
    return {journal, [this](const fs::path& r) { return write_install_location_to(store, r); }};
  }
};

struct MoveRun {
  Result<fs::path> result;
  std::vector<StorageMoveState> events;
};

// move_storage runs to its end before any event is read, so events wait in the channel and the
// loop takes them out in order until it is empty.
MoveRun run_move(const fs::path& data, const fs::path& picked, const StorageMoveHooks& hooks) {
  auto [tx, rx] = channel<StorageMoveState>();
  MoveRun run{move_storage(data, picked, tx, hooks), {}};
  for (auto got = rx.try_recv(); got.has_value(); got = rx.try_recv()) run.events.push_back(std::move(*got.value));
  thaw_writes();  // a successful move keeps the old root frozen for the rest of the process
  return run;
}

// Expects before_data to be a snapshot of the data folder taken before the move; the link text
// cannot be taken from it because it names the old place.
void expect_moved(Tree& t, const fs::path& new_root, const std::map<std::string, std::string>& before_data) {
  const fs::path data = new_root / "game_data";
  auto after = snapshot(data);
  // The absolute link into the moved folder follows it; everything else is as it was.
  auto expected = before_data;
  expected["instances/x/pack/absolute-link"] = "link " + (data / "pack-pool" / "ab" / "abcdef").string();
  EXPECT_EQ(after, expected);
  struct stat a {}, b {};
  ASSERT_EQ(::stat((data / "pack-pool" / "ab" / "abcdef").c_str(), &a), 0);
  ASSERT_EQ(::stat((data / "instances" / "x" / "pack" / "mods" / "a.jar").c_str(), &b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino) << "the pack file must stay a link into the pool";
  // Two names and no more: the pool entry and the pack file. A higher count would mean that
  // another name for the file was left somewhere.
  EXPECT_EQ(a.st_nlink, 2u);
  EXPECT_EQ(read_or_missing(new_root / "runtime" / "linux-x64" / "jre" / "bin" / "java"), "#!/bin/sh\n");
  EXPECT_EQ(fs::status(new_root / "runtime" / "linux-x64" / "jre" / "bin" / "java").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
  EXPECT_EQ(read_or_missing(new_root / "bin" / "staged.txt"), "0.1.37\n");

  // The registry names the new root; the next start finds its data there.
  EXPECT_EQ(read_install_location_from(t.store), new_root);
  EXPECT_EQ(resolve_data_root({.install_location = read_install_location_from(t.store)}), data);
  EXPECT_EQ(load_config_at(data / "config.json", [](const std::string&) {}).channel, "beta");

  // Only the launcher's own folders left the old root.
  EXPECT_FALSE(fs::exists(t.data));
  EXPECT_FALSE(fs::exists(t.root / "runtime"));
  EXPECT_FALSE(fs::exists(t.root / "bin"));
  EXPECT_EQ(read_or_missing(t.root / "notes-of-someone-else.txt"), "keep me");
}

TEST(StorageMove, CopyToAnotherVolumeKeepsLinksModesAndContent) {
  Tree t;
  const auto before = snapshot(t.data);
  const fs::path picked = t.tmp.path() / "new place";
  // Both places are really on one file system; declaring them different forces the copy path.
  MoveRun run = run_move(t.data, picked, t.hooks(false));
  ASSERT_TRUE(run.result) << run.result.error().text();
  // The picked folder is only the parent; the move adds the launcher's own folder name.
  EXPECT_EQ(*run.result, picked / "OZO Launcher");
  expect_moved(t, *run.result, before);
  ASSERT_FALSE(run.events.empty());
  EXPECT_EQ(run.events.front(), StorageMoveState(StorageMoveState::Text{"Копируем файлы на новый диск…"}));
  // Progress must end at exactly 1, so a progress bar does not stop short of full after a success.
  EXPECT_EQ(run.events.back(), StorageMoveState(StorageMoveState::Progress{1.0f}));
}

TEST(StorageMove, SameVolumeRenamesOnlyTheLaunchersFolders) {
  Tree t;
  const auto before = snapshot(t.data);
  // The picked path already ends in the launcher's folder name, so the name is not added a second
  // time.
  MoveRun run = run_move(t.data, t.tmp.path() / "elsewhere" / "OZO Launcher", t.hooks(true));
  ASSERT_TRUE(run.result) << run.result.error().text();
  EXPECT_EQ(*run.result, t.tmp.path() / "elsewhere" / "OZO Launcher");
  expect_moved(t, *run.result, before);
  EXPECT_EQ(run.events.front(), StorageMoveState(StorageMoveState::Text{"Переносим папку (тот же диск, мгновенно)…"}));
}

// A real second file system: rename answers EXDEV and the copy takes over.
TEST(StorageMove, RealSecondFileSystemFallsBackToTheCopy) {
  struct stat tmp_st {}, shm_st {};
  // Two different device numbers are needed; on a single file system the rename would succeed and
  // the fallback would go untested.
  if (::stat("/dev/shm", &shm_st) != 0 || ::stat(fs::temp_directory_path().c_str(), &tmp_st) != 0 ||
      tmp_st.st_dev == shm_st.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  Tree t;
  const auto before = snapshot(t.data);
  // The process id keeps test runs at the same time out of each other's folder.
  const fs::path picked = "/dev/shm/ozo-move-test-" + std::to_string(::getpid());
  // A failed ASSERT returns from the test early, and the destructor still removes the folder,
  // which lies outside the Tree's temporary directory.
  struct Cleanup {
    fs::path p;
    ~Cleanup() { fs::remove_all(p); }
  } cleanup{picked};
  // Claimed to be one volume: the rename itself has to find out.
  MoveRun run = run_move(t.data, picked, t.hooks(true));
  ASSERT_TRUE(run.result) << run.result.error().text();
  expect_moved(t, *run.result, before);
}

TEST(StorageMove, AFailedCopyLeavesTheOldFolderWholeAndWritable) {
  Tree t;
  // Taken over the whole root, so the runtime, the builds and the foreign file are compared too,
  // not just the data.
  const auto before = snapshot(t.root);
  StorageMoveHooks hooks = t.hooks(false);
  bool refused_config = false;
  // Called as the copy goes on, with a running index: index 1 tries a save while the copy is under
  // way, and index 20 makes the copy fail with a good part of the files already in the target.
  hooks.after_copy = [&](std::size_t i) -> Result<void> {
    if (i == 1) {
      // The launcher's own writers stay out of the folder being copied.
      refused_config = !save_config_at(t.data / "config.json", default_config());
    }
    if (i == 20) return fail("No space left on device");
    return {};
  };
  const fs::path picked = t.tmp.path() / "new";
  MoveRun run = run_move(t.data, picked, hooks);
  ASSERT_FALSE(run.result);
  // Only the start is compared, because the rest of the message tells which copy failed.
  EXPECT_TRUE(run.result.error().text().starts_with("копирование прервано — данные на старом месте целы: копирование "))
      << run.result.error().text();
  EXPECT_TRUE(refused_config);
  EXPECT_EQ(snapshot(t.root), before);
  EXPECT_FALSE(fs::exists(picked / "OZO Launcher"));
  // A failed copy must not record the new root; nothing was recorded beforehand, so the store has
  // to stay empty.
  EXPECT_FALSE(read_install_location_from(t.store));
  // Usable again at once.
  EXPECT_TRUE(save_config_at(t.data / "config.json", default_config()));
}

// Runs the move in a child process that stops at `at` (the index-th time it
// gets there) and is killed there with SIGKILL. False when the child never
// got there.
bool kill_move_at(const fs::path& data, const fs::path& picked, StorageMoveHooks hooks, StorageMoveStep at,
                  std::size_t index) {
  // The pipe carries a single byte from child to parent, sent when the chosen step is reached, so
  // the kill does not depend on timing.
  int fds[2];
  if (::pipe(fds) != 0) return false;
  const pid_t child = ::fork();
  if (child < 0) return false;
  // The child is a copy of the whole test program. It must not return into gtest, so it either
  // stops in the hook below or ends through _exit, which also skips destructors that would delete
  // the parent's temporary folder.
  if (child == 0) {
    ::close(fds[0]);
    // hooks is a copy, so the caller's set stays usable for a later move without this stop.
    hooks.at_step = [&](StorageMoveStep step, std::size_t i) {
      if (step != at || i != index) return;
      (void)!::write(fds[1], "x", 1);
      // Stays here until killed; the loop matters because pause returns after a handled signal,
      // and the move would then go on past the step.
      for (;;) ::pause();
    };
    auto [tx, rx] = channel<StorageMoveState>();
    (void)move_storage(data, picked, tx, hooks);
    ::_exit(3);
  }
  ::close(fds[1]);
  // Waits up to a minute. The parent has closed its own write end, so a child that ends early
  // closes the last one and the read returns 0 at once instead of the wait running out.
  pollfd p{fds[0], POLLIN, 0};
  char c = 0;
  const bool reached = ::poll(&p, 1, 60000) == 1 && ::read(fds[0], &c, 1) == 1;
  ::kill(child, SIGKILL);
  // Collects the child, so it is certain to be dead before the caller looks at the files it left.
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(fds[0]);
  // The wait status separates a child killed at its step from one that had already exited; both
  // conditions must hold for the case to count.
  return reached && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// A folder on another file system for the copy path: /dev/shm when it is
// one (else the test's own folder, with the volumes declared different).
struct CopyTarget {
  fs::path picked;
  // Removes the folder just when it lies in /dev/shm; the other choice is inside the Tree's
  // temporary folder. The object is returned and stored without an extra copy, which matters
  // because a copy's destructor would delete the folder early.
  ~CopyTarget() {
    std::error_code ec;
    if (picked.string().starts_with("/dev/shm/")) fs::remove_all(picked, ec);
  }
};

// The tag and the process id together make the name unique across cases and across test runs.
CopyTarget copy_target(const Tree& t, const std::string& tag) {
  struct stat tmp_st {}, shm_st {};
  if (::stat("/dev/shm", &shm_st) == 0 && ::stat(t.tmp.path().c_str(), &tmp_st) == 0 && tmp_st.st_dev != shm_st.st_dev)
    return {"/dev/shm/ozo-kill-" + std::to_string(::getpid()) + "-" + tag};
  // Relies on hooks(false) to take the copy path, as this folder is on the same file system as the
  // data.
  return {t.tmp.path() / "disk2"};
}

struct KillCase {
  const char* name;
  bool copy;
  StorageMoveStep step;
  // Compared with the number the move passes for that step: for Renamed, 0 is game_data, 1 is
  // runtime and 2 is bin.
  std::size_t index;
  StorageRecovery outcome;  // what the next start does
};

// The process dies at each step of both paths; the next start finds the
// data folder it reads complete, in one place, and the same move then
// succeeds.
TEST(StorageMoveJournal, AStartAfterAKillAtAnyStepFindsTheDataWhole) {
  using S = StorageMoveStep;
  using R = StorageRecovery;
  // The outcome turns on whether the new root is complete. After Renamed 1 the builds are still in
  // the old root, so the start moves game_data and runtime back; after Renamed 2 everything is
  // across and it finishes. A copy is undone until its verification is over; from the location
  // write on, the new root wins, even while the old one is half removed.
  const KillCase cases[] = {
      {"rename, journal written", false, S::JournalWritten, 0, R::Undone},
      {"rename, after game_data", false, S::Renamed, 0, R::Undone},
      {"rename, after runtime", false, S::Renamed, 1, R::Undone},
      {"rename, after bin", false, S::Renamed, 2, R::Finished},
      {"rename, before the location write", false, S::LocationWriting, 0, R::Finished},
      {"rename, after the location write", false, S::LocationWritten, 0, R::Finished},
      {"copy, journal written", true, S::JournalWritten, 0, R::Undone},
      {"copy, mid-copy", true, S::Copied, 30, R::Undone},
      {"copy, during verification", true, S::Verified, 30, R::Undone},
      {"copy, before the location write", true, S::LocationWriting, 0, R::Finished},
      {"copy, after the location write", true, S::LocationWritten, 0, R::Finished},
      {"copy, removing the builds", true, S::Removed, 1, R::Finished},
      {"copy, removing deep in the data", true, S::Removed, 40, R::Finished},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tree t;
    // The launcher works from the recorded root.
    ASSERT_TRUE(write_install_location_to(t.store, t.root));
    const auto before = snapshot(t.data);
    // Copy cases try for a real second file system, with n giving each its own folder. Rename
    // cases must stay on the Tree's own, since a rename cannot cross file systems.
    CopyTarget target = c.copy ? copy_target(t, std::to_string(n++)) : CopyTarget{t.tmp.path() / "elsewhere"};
    const StorageMoveHooks hooks = t.hooks(!c.copy);
    const fs::path new_root = target.picked / "OZO Launcher";

    ASSERT_TRUE(kill_move_at(t.data, target.picked, hooks, c.step, c.index));
    // The journal is the one record of the interrupted move and has to survive the kill for the
    // recovery to act on it.
    ASSERT_TRUE(fs::exists(t.journal));

    // The next start.
    auto recovered = recover_storage_move(t.journal_store());
    ASSERT_TRUE(recovered) << recovered.error().text();
    EXPECT_EQ(*recovered, c.outcome);
    // A settled move must leave no journal, or a later start would act on it again.
    EXPECT_FALSE(fs::exists(t.journal));
    const auto location = read_install_location_from(t.store);
    ASSERT_TRUE(location);
    // An undone move has to leave the old root on record, not just put the files back.
    EXPECT_EQ(*location, c.outcome == R::Finished ? new_root : t.root);
    const fs::path in_use = resolve_data_root({.install_location = location});
    // The absolute link names whichever root is in use. After an undo it must again have its old
    // text, so the snapshot is adjusted for a finished move alone.
    auto expected = before;
    if (*location == new_root)
      expected["instances/x/pack/absolute-link"] = "link " + (in_use / "pack-pool" / "ab" / "abcdef").string();
    EXPECT_EQ(snapshot(in_use), expected) << "session, packs and pool in " << in_use;
    EXPECT_EQ(read_or_missing(*location / "runtime" / "linux-x64" / "jre" / "bin" / "java"), "#!/bin/sh\n");
    EXPECT_EQ(read_or_missing(*location / "bin" / "staged.txt"), "0.1.37\n");
    // Nothing of the launcher's is left on the other side.
    const fs::path other = *location == t.root ? new_root : t.root;
    for (const char* name : {"game_data", "runtime", "bin"}) EXPECT_FALSE(fs::exists(other / name)) << other / name;
    EXPECT_EQ(read_or_missing(t.root / "notes-of-someone-else.txt"), "keep me");

    // Only an undone move has something to repeat. Its success shows that the recovery left
    // nothing in the target that would make the move refuse it as not empty.
    if (c.outcome == R::Undone) {
      MoveRun run = run_move(t.data, target.picked, hooks);
      ASSERT_TRUE(run.result) << run.result.error().text();
      expect_moved(t, *run.result, before);
      EXPECT_FALSE(fs::exists(t.journal));
    }
  }
}

// Without a start in between, the retry itself recognises the copy it left
// in the target and removes it first.
TEST(StorageMoveJournal, ARetryRemovesItsOwnInterruptedCopy) {
  Tree t;
  const auto before = snapshot(t.data);
  CopyTarget target = copy_target(t, "retry");
  const StorageMoveHooks hooks = t.hooks(false);
  // Stops the copy at index 30 and runs no recovery afterwards, so both the partial copy and the
  // journal are still there.
  ASSERT_TRUE(kill_move_at(t.data, target.picked, hooks, StorageMoveStep::Copied, 30));
  ASSERT_TRUE(fs::exists(target.picked / "OZO Launcher" / "game_data"));
  // A target with foreign content is refused as not empty, so success here means the partial copy
  // was recognised as the move's own.
  MoveRun run = run_move(t.data, target.picked, hooks);
  ASSERT_TRUE(run.result) << run.result.error().text();
  expect_moved(t, *run.result, before);
}

// A move that fails on its own puts everything back and leaves no journal.
TEST(StorageMoveJournal, AFailedMoveLeavesNoJournal) {
  // Run for both paths because they undo different things: a rename has to bring the folders back,
  // while a copy has to remove what it made.
  for (bool same_volume : {true, false}) {
    Tree t;
    const auto before = snapshot(t.root);
    StorageMoveHooks hooks = t.hooks(same_volume);
    // The location is written after the folders are across, so failing here leaves the most to put
    // back.
    hooks.write_location = [](const fs::path&) -> Result<void> { return fail("read-only file system"); };
    MoveRun run = run_move(t.data, t.tmp.path() / "new", hooks);
    ASSERT_FALSE(run.result);
    EXPECT_EQ(snapshot(t.root), before);
    EXPECT_FALSE(fs::exists(t.tmp.path() / "new" / "OZO Launcher"));
    EXPECT_FALSE(fs::exists(t.journal));
  }
}

TEST(StorageMove, ARegistryFailureAfterARenameMovesTheDataBack) {
  Tree t;
  const auto before = snapshot(t.root);
  StorageMoveHooks hooks = t.hooks(true);
  hooks.write_location = [](const fs::path&) -> Result<void> { return fail("read-only file system"); };
  const fs::path picked = t.tmp.path() / "new";
  MoveRun run = run_move(t.data, picked, hooks);
  ASSERT_FALSE(run.result);
  // The whole text is compared: the step that failed first, then the reason handed up by the hook
  // unchanged.
  EXPECT_EQ(run.result.error().text(), "запись новой папки: read-only file system");
  EXPECT_EQ(snapshot(t.root), before);
  EXPECT_FALSE(fs::exists(picked / "OZO Launcher"));
}

// An old folder the copy path cannot remove (a file in it that cannot be
// deleted) stays on record through later starts and a later move, which it
// does not hold up, until a start finds it removable.
TEST(StorageMove, OldFoldersThatCannotGoYetAreKeptOnRecordThroughALaterMove) {
  Tree t;
  put_with_mode(t.data / "logs" / "held.log", "still written");
  // The copy path can still read and copy this file but cannot delete it, so the old data folder
  // remains with the log in it.
  test::UndeletableFile held(t.data / "logs" / "held.log");
  if (!held.made()) GTEST_SKIP() << "no privilege for the immutable attribute";
  MoveRun first = run_move(t.data, t.tmp.path() / "second disk", t.hooks(false));
  ASSERT_TRUE(first.result) << first.result.error().text();
  const fs::path second_root = *first.result;
  // An unreadable journal, a missing one and one in another phase all give an empty list, so each
  // of them fails the comparisons below.
  auto on_record = [&]() -> std::vector<fs::path> {
    auto j = read_storage_journal(t.journal_store());
    if (!j || !*j || (*j)->phase != StorageMoveJournal::Phase::Leftovers) return {};
    return (*j)->leftovers;
  };
  EXPECT_EQ(on_record(), std::vector<fs::path>{t.data});
  EXPECT_FALSE(fs::exists(t.data / "config.json")) << "what can go, goes";

  // The next start, then a move on from the new place.
  auto start = recover_storage_move(t.journal_store());
  ASSERT_TRUE(start) << start.error().text();
  EXPECT_EQ(*start, StorageRecovery::LeftoversKept);
  // The second move shares the journal file that holds the record of the first one's leftovers, so
  // it has to carry that record over instead of overwriting it.
  MoveRun second = run_move(second_root / "game_data", t.tmp.path() / "third", t.hooks(true));
  ASSERT_TRUE(second.result) << second.result.error().text();
  EXPECT_EQ(read_install_location_from(t.store), *second.result);
  EXPECT_EQ(read_or_missing(*second.result / "game_data" / "config.json"), "{\"channel\": \"beta\"}\n");
  // Still just the first data folder: the second move was a rename and left no folder of its own
  // to remove.
  EXPECT_EQ(on_record(), std::vector<fs::path>{t.data});

  held.release();
  start = recover_storage_move(t.journal_store());
  ASSERT_TRUE(start) << start.error().text();
  EXPECT_EQ(*start, StorageRecovery::LeftoversGone);
  EXPECT_FALSE(fs::exists(t.data));
  EXPECT_FALSE(fs::exists(t.journal));
  // Once the held file is free, the recovery clears the old data folder but not the root around
  // it, which still has a foreign file.
  EXPECT_EQ(read_or_missing(t.root / "notes-of-someone-else.txt"), "keep me");
}

TEST(StorageMove, RefusesTargetsInsideOrAroundTheRootAndNonEmptyOnes) {
  Tree t;
  fs::create_directories(t.tmp.path() / "full" / "OZO Launcher");
  put_with_mode(t.tmp.path() / "full" / "OZO Launcher" / "x", "x");
  // A link whose path looks unrelated to the root; comparing path text alone would let such a
  // target through.
  fs::create_directory_symlink(t.root, t.tmp.path() / "link-to-root");
  const std::string not_empty = "Папка назначения уже существует и не пуста: ";
  // Each picked folder is paired with its exact message. The root's parent becomes the root itself
  // once the name is added, while the data folder would receive a copy of itself, which has its
  // own text.
  struct Case {
    fs::path picked;
    std::string error;
  } cases[] = {
      {t.root, std::string(kSameOrInsideText)},  // root/OZO Launcher: its parent is the root
      {t.root.parent_path(), std::string(kSameOrInsideText)},
      {t.data, std::string(kIntoItselfText)},
      {t.tmp.path() / "link-to-root" / "game_data", std::string(kIntoItselfText)},  // through a link
      {t.tmp.path() / "link-to-root", std::string(kSameOrInsideText)},
      {t.tmp.path() / "full", not_empty + (t.tmp.path() / "full" / "OZO Launcher").string()},
  };
  const auto before = snapshot(t.root);
  for (const auto& c : cases) {
    MoveRun run = run_move(t.data, c.picked, t.hooks(false));
    ASSERT_FALSE(run.result) << c.picked;
    EXPECT_EQ(run.result.error().text(), c.error) << c.picked;
  }
  // Compared once after all the refusals, since none of them may change anything in the root.
  EXPECT_EQ(snapshot(t.root), before);
}

TEST(StorageMove, ADataFolderOfItsOwnMovesIntoGameData) {
  TempDir tmp("ozo-move");
  const fs::path data = tmp.path() / "ozo-project" / "launcher" / "data";
  put_with_mode(data / "config.json", "{}\n");
  put_with_mode(data / "runtime" / "x", "x");
  // A data folder not named game_data counts as its own root, so there are no runtime or bin
  // folders beside it to take along.
  EXPECT_EQ(storage_root_of(data), data);
  StorageMoveHooks hooks = system_storage_move_hooks();
  fs::path recorded;
  // Only the location write is replaced, so the volume check is the real one and the recorded root
  // can be inspected without a store.
  hooks.write_location = [&](const fs::path& r) -> Result<void> {
    recorded = r;
    return {};
  };
  MoveRun run = run_move(data, tmp.path() / "disk2", hooks);
  ASSERT_TRUE(run.result) << run.result.error().text();
  EXPECT_EQ(recorded, tmp.path() / "disk2" / "OZO Launcher");
  // A runtime folder inside the data travels with it and ends up below game_data, not beside it as
  // the launcher's own runtime would.
  EXPECT_EQ(read_or_missing(recorded / "game_data" / "runtime" / "x"), "x");
  EXPECT_FALSE(fs::exists(data));
  // Just the data folder goes; its parent is not the launcher's to remove, even when empty.
  EXPECT_TRUE(fs::exists(tmp.path() / "ozo-project" / "launcher"));
}

TEST(StorageMove, NamesAndEnvironment) {
  EXPECT_EQ(storage_move_target("/d/Games"), fs::path("/d/Games/OZO Launcher"));
  EXPECT_EQ(storage_move_target("/d/Games/OZO Launcher"), fs::path("/d/Games/OZO Launcher"));
  // A trailing slash leaves an empty last component, which has to be ignored or the name would be
  // added twice.
  EXPECT_EQ(storage_move_target("/d/Games/OZO Launcher/"), fs::path("/d/Games/OZO Launcher"));
  // The name must match in exact case; any other spelling is treated as an ordinary parent folder.
  EXPECT_EQ(storage_move_target("/d/Games/ozo launcher"), fs::path("/d/Games/ozo launcher/OZO Launcher"));
  EXPECT_EQ(storage_move_target("/"), fs::path("/OZO Launcher"));
  EXPECT_EQ(storage_root_of("/r/OZO Launcher/game_data"), fs::path("/r/OZO Launcher"));
  EXPECT_EQ(storage_root_of("/r/OZO Launcher/game_data/"), fs::path("/r/OZO Launcher"));
  EXPECT_EQ(storage_root_of("/home/u/.local/share/ozo-project/launcher/data"),
            fs::path("/home/u/.local/share/ozo-project/launcher/data"));

  TempDir tmp("ozo-env");
  auto env = storage_environment(tmp.path());
  // Looked up through a map because indexing gives an empty string for an absent name; absence
  // itself is tested with count, which adds nothing.
  std::map<std::string, std::string> m(env.begin(), env.end());
  EXPECT_EQ(m["OZO_INSTALL_ROOT"], tmp.path().string());
  EXPECT_EQ(m["OZO_GAME_DATA"], (tmp.path() / "game_data").string());
  // Given even though no runtime exists in the folder yet, unlike the builds folder, which is
  // named only once it is there.
  EXPECT_EQ(m["OZO_JRE_DIR"], (tmp.path() / "runtime" / "java21").string());
  EXPECT_EQ(m.count("OZO_BIN_DIR"), 0u);  // no builds there
  fs::create_directories(tmp.path() / "bin");
  env = storage_environment(tmp.path());
  m = std::map<std::string, std::string>(env.begin(), env.end());
  EXPECT_EQ(m["OZO_BIN_DIR"], (tmp.path() / "bin").string());
}

TEST(InstallLocationStore, WriteKeepsOtherKeysAndIsOwnerOnly) {
  TempDir tmp("ozo-registry");
  const fs::path store = tmp.path() / "ozo-project" / "registry.json";
  // Created with mode 0644 and a foreign key, so the write has both something to tighten and
  // something to preserve.
  put_with_mode(store, "{\"Other\": 5, \"InstallLocation\": \"/old\"}");
  ASSERT_TRUE(write_install_location_to(store, "/new/OZO Launcher"));
  EXPECT_EQ(read_install_location_from(store), fs::path("/new/OZO Launcher"));
  EXPECT_NE(read_or_missing(store).find("\"Other\": 5"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(store.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A store that cannot be parsed is replaced instead of making the write fail, so a damaged file
  // cannot block recording a new location.
  put_with_mode(store, "not json");
  ASSERT_TRUE(write_install_location_to(store, "/x"));
  EXPECT_EQ(read_install_location_from(store), fs::path("/x"));
}

TEST(WriteFreeze, RefusesWritesBelowTheFrozenFolderOnly) {
  TempDir tmp("ozo-freeze");
  freeze_writes_below(tmp.path() / "root");
  // The frozen folder does not exist yet, so the refusal has to work from the path alone.
  EXPECT_FALSE(write_file_atomic(tmp.path() / "root" / "a" / "f", "x"));
  EXPECT_FALSE(permit_write(tmp.path() / "root"));
  // The name begins with the same letters as the frozen folder, so a plain text prefix test would
  // refuse it; paths must be compared by component.
  EXPECT_TRUE(write_file_atomic(tmp.path() / "rootless", "x"));
  // The freeze holds for the whole process, so leaving it on could affect tests that run later.
  thaw_writes();
  fs::create_directories(tmp.path() / "root");
  EXPECT_TRUE(write_file_atomic(tmp.path() / "root" / "f", "x"));
}

}  // namespace
}  // namespace ozo
