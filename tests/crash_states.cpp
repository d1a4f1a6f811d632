#include "tests/crash_states.h"

#include <cstdlib>
#include <map>
#include <vector>

namespace {

const std::string Exchange = "kvr_temp.txt";
const std::string Backup = "kvr_temp.$$$";

// What a file holds: the exchange file as it was at the start, another file
// that was there at the start (a stale backup), the run's new file, or a
// file that was there and has since been written or emptied.
enum class Content { Original, Other, Output, Changed };

struct Inode {
  Content Kind;
  size_t Length = 0;         // as the run sees it
  size_t Durable = 0;        // the length its last fsync covered
  std::vector<size_t> Ends;  // the length after each write since then
};

enum class Operation { Create, Rename, Link, Unlink };

struct DirectoryOperation {
  Operation Kind;
  std::string Name, NewName;  // NewName: of a rename or a link
  int Inode = -1;             // of a create
  long Call = 0;
};

using Names = std::map<std::string, int>;  // a name's inode

struct Disk {
  std::vector<Inode> Inodes;
  Names Current;  // the directory as the run sees it
  Names Durable;  // the directory as its last fsync left it
  std::vector<DirectoryOperation> Pending;  // made since then, in order
  std::map<int, int> Handles;   // an open handle's inode
  int DirectoryHandle = -1;
};

void Apply(Names& names, const DirectoryOperation& op) {
  auto from = names.find(op.Name);
  switch (op.Kind) {
    case Operation::Create: names[op.Name] = op.Inode; break;
    case Operation::Unlink:
      if (from != names.end()) names.erase(from);
      break;
    case Operation::Link:
      if (from != names.end()) names[op.NewName] = from->second;
      break;
    case Operation::Rename:
      if (from != names.end()) {
        int inode = from->second;
        names.erase(from);
        names[op.NewName] = inode;
      }
      break;
  }
}

bool ShareAName(const DirectoryOperation& a, const DirectoryOperation& b) {
  auto touches = [](const DirectoryOperation& op, const std::string& name) {
    return !name.empty() && (op.Name == name || op.NewName == name);
  };
  return touches(b, a.Name) || touches(b, a.NewName);
}

// A file on disk whole at the start.
void PlaceAtStart(Disk& d, const std::string& name) {
  d.Inodes.push_back(Inode{name == Exchange ? Content::Original : Content::Other, 0, 0, {}});
  d.Current[name] = d.Durable[name] = static_cast<int>(d.Inodes.size() - 1);
}

void MakeOperation(Disk& d, DirectoryOperation op) {
  Apply(d.Current, op);
  d.Pending.push_back(op);
}

// The disk after one call of the log.
void Play(Disk& d, const LoggedCall& call, const CrashModel& model) {
  const std::string name = call.Arguments.empty() ? "" : call.Arguments[0];
  const std::string other = call.Arguments.size() > 1 ? call.Arguments[1] : "";
  if (call.Result < 0 && call.Kind != SystemCallClose) return;
  // A file's data as a write, an fsync or a truncation leaves it.
  auto inodeOfHandle = [&d, &call]() -> Inode* {
    auto handle = d.Handles.find(HandleOf(call));
    return handle == d.Handles.end() ? nullptr : &d.Inodes[static_cast<size_t>(handle->second)];
  };
  switch (call.Kind) {
    case SystemCallOpen: {
      const bool creates = other.find("creat") != std::string::npos;
      const int handle = static_cast<int>(call.Result);
      if (name == ".") {
        d.DirectoryHandle = handle;
        return;
      }
      auto found = d.Current.find(name);
      if (found != d.Current.end()) {
        d.Handles[handle] = found->second;
      } else if (creates) {
        d.Inodes.push_back(Inode{Content::Output, 0, 0, {}});
        const int inode = static_cast<int>(d.Inodes.size() - 1);
        MakeOperation(d, DirectoryOperation{Operation::Create, name, "", inode, call.Index});
        d.Handles[handle] = inode;
      }
      return;
    }
    case SystemCallRename:
    case SystemCallLink:
      MakeOperation(d, DirectoryOperation{call.Kind == SystemCallRename ? Operation::Rename : Operation::Link, name,
                                          other, -1, call.Index});
      return;
    case SystemCallUnlink:
      MakeOperation(d, DirectoryOperation{Operation::Unlink, name, "", -1, call.Index});
      return;
    case SystemCallClose:
      d.Handles.erase(HandleOf(call));
      return;
    case SystemCallFsync:
      if (HandleOf(call) == d.DirectoryHandle && d.DirectoryHandle >= 0) {
        if (model.IgnoreDirectorySyncs) return;
        d.Durable = d.Current;
        d.Pending.clear();
      } else if (Inode* inode = inodeOfHandle()) {
        inode->Durable = inode->Length;
        inode->Ends.clear();
      }
      return;
    case SystemCallWrite:
      if (Inode* inode = inodeOfHandle(); inode != nullptr && call.Result > 0) {
        if (inode->Kind != Content::Output) inode->Kind = Content::Changed;
        inode->Length += static_cast<size_t>(call.Result);
        inode->Ends.push_back(inode->Length);
      }
      return;
    case SystemCallFtruncate:
      if (Inode* inode = inodeOfHandle(); inode != nullptr && inode->Length > 0) {
        // Only the new file is ever emptied on purpose; anything else that
        // is cut short no longer counts as what it was.
        inode->Kind = inode->Kind == Content::Output ? Content::Output : Content::Changed;
        inode->Length = inode->Durable = 0;
        inode->Ends.clear();
      }
      return;
    default:
      return;  // the calls that change nothing on disk
  }
}

// The lengths a cut can leave of a file: what its fsync covered, or that
// and the writes since, up to any one of them.
std::vector<size_t> Survivors(const Inode& inode) {
  std::vector<size_t> lengths{inode.Durable};
  lengths.insert(lengths.end(), inode.Ends.begin(), inode.Ends.end());
  return lengths;
}

bool Keeps(const Inode& inode, size_t length, size_t outputLength) {
  return inode.Kind == Content::Original || (inode.Kind == Content::Output && length == outputLength);
}

std::string Holding(const Disk& d, const Names& names, const std::string& name, const std::map<int, size_t>& lengths,
                    size_t outputLength) {
  auto found = names.find(name);
  if (found == names.end()) return name + " absent";
  const Inode& inode = d.Inodes[static_cast<size_t>(found->second)];
  switch (inode.Kind) {
    case Content::Original: return name + " the original";
    case Content::Other: return name + " a file that was there before";
    case Content::Changed: return name + " a changed file";
    case Content::Output: break;
  }
  return name + " the output, " + std::to_string(lengths.at(found->second)) + " of " + std::to_string(outputLength) +
         " bytes";
}

// Every state a cut at this moment can leave.
template <typename Moment>
void PlayCut(const Disk& d, const Moment& moment, size_t outputLength, const CrashModel& model, CrashCheck& check) {
  const size_t n = d.Pending.size();
  if (n > 20) {
    if (check.Losing++ == 0) check.FirstLoss = moment() + ": too many directory operations to play";
    return;
  }
  for (unsigned long mask = 0; mask < (1ul << n); ++mask) {
    bool possible = true;
    for (size_t i = 0; i < n && possible; ++i) {
      if ((mask >> i & 1) == 0) continue;
      for (size_t j = 0; j < i && possible; ++j)
        if ((mask >> j & 1) == 0 && (model.OrderAcrossNames || ShareAName(d.Pending[i], d.Pending[j])))
          possible = false;
    }
    if (!possible) continue;
    Names names = d.Durable;
    for (size_t i = 0; i < n; ++i)
      if ((mask >> i & 1) != 0) Apply(names, d.Pending[i]);
    // The files under the two names (one file when both name it) and each
    // length a cut can leave of them.
    std::vector<int> files;
    for (const std::string& name : {Exchange, Backup}) {
      auto found = names.find(name);
      if (found != names.end() && (files.empty() || files[0] != found->second)) files.push_back(found->second);
    }
    std::vector<std::vector<size_t>> choices;
    for (int f : files) choices.push_back(Survivors(d.Inodes[static_cast<size_t>(f)]));
    const size_t second = choices.size() > 1 ? choices[1].size() : 1;
    const size_t first = choices.empty() ? 1 : choices[0].size();
    for (size_t a = 0; a < first; ++a) {
      for (size_t b = 0; b < second; ++b) {
        ++check.States;
        bool kept = false;
        for (size_t i = 0; i < files.size(); ++i)
          kept = kept || Keeps(d.Inodes[static_cast<size_t>(files[i])], choices[i][i == 0 ? a : b], outputLength);
        if (kept || check.Losing++ > 0) continue;
        std::map<int, size_t> lengths;
        for (size_t i = 0; i < files.size(); ++i) lengths[files[i]] = choices[i][i == 0 ? a : b];
        check.FirstLoss = moment() + ": " + Holding(d, names, Exchange, lengths, outputLength) + ", " +
                          Holding(d, names, Backup, lengths, outputLength);
      }
    }
  }
}

}  // namespace

CrashCheck CheckCrashStates(const CallLog& log, const std::vector<std::string>& atStart, size_t outputLength,
                            const CrashModel& model) {
  CrashCheck check;
  Disk d;
  for (const std::string& name : atStart) PlaceAtStart(d, name);
  PlayCut(d, [] { return std::string("before the first call"); }, outputLength, model, check);
  ++check.Cuts;
  for (const LoggedCall& call : log.Calls) {
    Play(d, call, model);
    PlayCut(d, [&call] { return "a cut after call " + Describe(call); }, outputLength, model, check);
    ++check.Cuts;
  }
  return check;
}
