// What a run keeps of the drawing's file on POSIX, and what it never does.
// The new exchange file takes the permission bits, owner and group of the
// file it replaces, under any umask, and never a set-ID bit; a read-only
// drawing is refused before anything changes. A symbolic link found at the
// name at start is read through; nothing put at the name during the run is
// opened or changed. A report written into a pipe nobody reads, or with no
// standard output at all, still leaves the code as the exit status.
//
// The owner cases depend on who runs the tests: root gives any owner, an
// ordinary user only a group of its own; each case runs where it can.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

const std::string Exchange = "kvr_temp.txt";
const std::string Backup = "kvr_temp.$$$";
const std::string Drawing = CrLf({"pt 1 2", "ci 3 4 5"});

std::string CompleteOutput() { return RunFilter(Drawing).files[Exchange]; }

std::string Octal(unsigned mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", mode);
  return text;
}

void ChangeOwner(const std::string& dir, const std::string& name, uid_t owner, gid_t group) {
  std::string path = dir + "/" + name;
  ASSERT_EQ(chown(path.c_str(), owner, group), 0) << "chown " << path << ": " << std::strerror(errno);
}

TEST(KeptAttributes, PermissionBitsUnderEitherUmask) {
  const std::string output = CompleteOutput();
  const struct {
    unsigned Mode;
    int Status;         // 105: a read-only drawing, refused before anything changes
    unsigned Expected;  // the new file's bits after a complete run
  } cases[] = {
      {0600, 0, 0600},
      {0640, 0, 0640},
      {0664, 0, 0664},
      {0444, 105, 0444},
      {06750, 0, 0750},  // the set-user-ID and set-group-ID bits are not carried over
  };
  for (int mask : {022, 077}) {
    for (const auto& c : cases) {
      SCOPED_TRACE("mode " + Octal(c.Mode) + " under umask " + Octal(static_cast<unsigned>(mask)));
      RunOptions options;
      options.input = Drawing;
      options.umask = mask;
      options.setup = [&c](const std::string& dir) { ChangeMode(dir, Exchange, c.Mode); };
      RunResult r = RunFilter(options);
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.status, c.Status) << Visible(r.stdoutBytes);
      ASSERT_EQ(r.files.size(), 1u);
      if (c.Status == 0) {
        EXPECT_EQ(Visible(r.stdoutBytes), "");
        EXPECT_EQ(r.files[Exchange], output);
      } else {
        EXPECT_TRUE(IsReportLine(r.stdoutBytes, c.Status)) << Visible(r.stdoutBytes);
        EXPECT_EQ(r.files[Exchange], Drawing);
      }
      EXPECT_EQ(Octal(r.modes[Exchange]), Octal(c.Expected));
      EXPECT_EQ(r.owners[Exchange].first, geteuid());
    }
  }
}

// Run by root on files of other users: both owner and group are kept.
TEST(KeptAttributes, OwnerAndGroupOfAnotherUserWhenRunByRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may give a file another user's owner";
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  const std::string output = CompleteOutput();
  const struct {
    const char* Name;
    uid_t Owner;
    gid_t Group;
    unsigned Mode;
  } cases[] = {
      {"user nobody's file", nobody->pw_uid, nobody->pw_gid, 0640},
      {"root's file of nobody's group", 0, nobody->pw_gid, 0660},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    RunOptions options;
    options.input = Drawing;
    options.setup = [&c](const std::string& dir) {
      ChangeOwner(dir, Exchange, c.Owner, c.Group);
      ChangeMode(dir, Exchange, c.Mode);
    };
    RunResult r = RunFilter(options);
    EXPECT_EQ(r.status, 0) << Visible(r.stdoutBytes);
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.files[Exchange], output);
    EXPECT_EQ(r.owners[Exchange].first, c.Owner);
    EXPECT_EQ(r.owners[Exchange].second, c.Group);
    EXPECT_EQ(Octal(r.modes[Exchange]), Octal(c.Mode));
  }
}

// An ordinary user gives the group when it is one of its own.
TEST(KeptAttributes, GroupOfTheUsersOwnWhenRunByAnOrdinaryUser) {
  if (geteuid() == 0) GTEST_SKIP() << "root: see OwnerAndGroupOfAnotherUserWhenRunByRoot";
  gid_t groups[256];
  int count = getgroups(256, groups);
  gid_t other = getegid();
  for (int i = 0; i < count; ++i)
    if (groups[i] != getegid()) other = groups[i];
  if (other == getegid()) GTEST_SKIP() << "the user has no group beside its own to give";
  RunOptions options;
  options.input = Drawing;
  options.setup = [other](const std::string& dir) {
    ChangeOwner(dir, Exchange, static_cast<uid_t>(-1), other);
    ChangeMode(dir, Exchange, 0660);
  };
  RunResult r = RunFilter(options);
  EXPECT_EQ(r.status, 0) << Visible(r.stdoutBytes);
  EXPECT_EQ(r.owners[Exchange].second, other);
  EXPECT_EQ(Octal(r.modes[Exchange]), "0660");
}

TEST(NoLinkFollowed, ExchangeFileThatIsALinkAtStartIsReadThrough) {
  const std::string output = CompleteOutput();
  RunOptions options;
  options.writeExchangeFile = false;
  options.setup = [](const std::string& dir) {
    WriteFileBytes(dir, "drawing.txt", Drawing);
    ChangeMode(dir, "drawing.txt", 0640);
    ASSERT_EQ(symlink("drawing.txt", (dir + "/" + Exchange).c_str()), 0) << std::strerror(errno);
  };
  RunResult r = RunFilter(options);
  EXPECT_EQ(r.status, 0) << Visible(r.stdoutBytes);
  EXPECT_TRUE(r.links.empty()) << "the link moved aside is erased with the backup";
  EXPECT_EQ(r.files.size(), 2u);
  EXPECT_EQ(r.files["drawing.txt"], Drawing) << "the link's target is never written";
  EXPECT_EQ(r.files[Exchange], output) << "the new exchange file is a regular file";
  EXPECT_EQ(Octal(r.modes[Exchange]), "0640");
}

// Something put at the exchange file's name between the rename and the
// create, by the fault build's hook, as anyone who may write to the
// directory could: the create refuses the taken name with 5 and leaves what
// holds it as it is. Through a hard link the run once wrote the new drawing
// into another file and gave that file the drawing's owner and mode, and a
// FIFO held it for good. Root runs it on a drawing of another user's, so
// that a changed owner shows as well as a changed mode.
TEST(PlantedName, NothingPutAtTheNameBeforeTheCreateIsOpened) {
#ifndef KVR_FAULT_INJECTION
  GTEST_SKIP() << "needs the fault-injection build's hook (scripts/fault-sweep builds it)";
#else
  const std::string victim = "victim.txt", victimBytes = "not the drawing\r\n";
  const passwd* other = geteuid() == 0 ? getpwnam("nobody") : nullptr;
  if (geteuid() == 0 && other == nullptr) GTEST_SKIP() << "no user nobody to own the drawing";
  const std::pair<unsigned, unsigned> runner = {geteuid(), getegid()};
  const std::pair<unsigned, unsigned> drawingOwner =
      other != nullptr ? std::pair<unsigned, unsigned>{other->pw_uid, other->pw_gid} : runner;
  const struct {
    const char* Name;
    std::string Plant;  // KVR_FAULT_PLANT_AFTER_RENAME
    bool Victim;        // victim.txt lies in the directory
    std::string Held;   // what the exchange file's name holds afterwards, as RunResult::files has it
    unsigned Mode;      // ... and its permission bits; 0 for a symbolic link to victim.txt
  } cases[] = {
      {"hard link to another file", "hardlink:" + victim, true, victimBytes, 0600},
      {"symbolic link to another file", "symlink:" + victim, true, "<other>", 0},
      {"symbolic link to no file", "symlink:" + victim, false, "<other>", 0},
      {"FIFO", "fifo", true, "<other>", 0644},
      {"directory", "directory", true, "<dir>", 0755},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    RunOptions options;
    options.input = Drawing;
    options.umask = 022;  // the FIFO's and the directory's bits: 0644 and 0755
    options.env = {"KVR_FAULT_PLANT_AFTER_RENAME=" + c.Plant};
    options.setup = [&](const std::string& dir) {
      ChangeMode(dir, Exchange, 0666);
      if (other != nullptr) ChangeOwner(dir, Exchange, other->pw_uid, other->pw_gid);
      if (c.Victim) {
        WriteFileBytes(dir, victim, victimBytes);
        ChangeMode(dir, victim, 0600);
      }
    };
    RunResult r = RunFilter(options);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 5);
    EXPECT_TRUE(IsReportLine(r.stdoutBytes, 5)) << Visible(r.stdoutBytes);
    EXPECT_EQ(r.files[Backup], Drawing) << "the backup holds the whole drawing";
    EXPECT_EQ(Octal(r.modes[Backup]), "0666");
    EXPECT_EQ(r.owners[Backup], drawingOwner);
    EXPECT_EQ(r.files[Exchange], c.Held);
    EXPECT_EQ(r.owners[Exchange], runner) << "what holds the name keeps its owner";
    if (c.Mode != 0) {
      EXPECT_EQ(Octal(r.modes[Exchange]), Octal(c.Mode)) << "... and its mode";
    } else {
      EXPECT_EQ(r.links[Exchange], victim);
    }
    if (c.Victim) {
      EXPECT_EQ(r.files[victim], victimBytes);
      EXPECT_EQ(Octal(r.modes[victim]), "0600");
      EXPECT_EQ(r.owners[victim], runner);
    }
    EXPECT_EQ(r.files.size(), c.Victim ? 3u : 2u) << "nothing made through a link to no file";
  }
#endif
}

// Before the report was written with the broken-pipe signal held off, such
// a run died of SIGPIPE and the host saw a signal instead of the code.
TEST(ReportWithoutReader, StatusIsTheCode) {
  const struct {
    const char* Name;
    bool HasExchangeFile;
    std::string Input;
    int Status;
  } stops[] = {
      {"no exchange file", false, "", 105},
      {"a number too large to store", true, CrLf({"pt 1 2", "pt 1E39 1"}), 205},
  };
  const struct {
    const char* Name;
    StandardOutput Output;
  } outputs[] = {
      {"a pipe whose reader has gone", StandardOutput::BrokenPipe},
      {"standard output closed", StandardOutput::Closed},
  };
  for (const auto& stop : stops) {
    for (const auto& out : outputs) {
      SCOPED_TRACE(std::string(stop.Name) + ", " + out.Name);
      RunOptions options;
      options.input = stop.Input;
      options.writeExchangeFile = stop.HasExchangeFile;
      options.standardOutput = out.Output;
      RunResult r = RunFilter(options);
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.status, stop.Status);
      if (stop.HasExchangeFile) {
        EXPECT_EQ(r.files[Backup], stop.Input);
      }
    }
  }
}

}  // namespace

#endif  // _WIN32
