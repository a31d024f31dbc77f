// A file system for tests that lets any call fail, after the fault-injecting environment of
// LevelDB's tests: every call goes to the real file system and is written to a log, unless the
// test has made that kind of call fail with an error number of its choosing, as a full disk, a
// read-only mount or a failing device would. It can also play a file system without unnamed
// files.
//
// The log holds one line per call, "op" or "op name" (names relative to the base directory given,
// the random letters of a temporary name shown as "*"), with " !N" added when the call failed with
// N. A run of writes makes one "write" line.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ruvo/io/file_system.h"
#include "ruvo/port/text.h"

namespace Ruvo::io_testing {

class CFaultFileSystem : public TFileSystem {
 public:
  explicit CFaultFileSystem(std::u16string base = u"") : base_(std::move(base)) {}

  // Makes the next `times` calls of op fail with error (all further calls when times is -1),
  // without reaching the real file system. op is a log word: "inspect", "access", "clean",
  // "open-unnamed", "create", "permissions", "write", "sync", "link", "rename", "sync-dir", "close"
  // or "remove". Of "open-unnamed" and "create" the log shows "(private)" after the name when the
  // file is made for its owner alone.
  void Fail(const std::string& op, uint32_t error, int times = -1) { faults_[op] = {error, times}; }
  // OpenUnnamed answers port::kErrorNotSupported, as on a file system without unnamed files.
  void WithoutUnnamedFiles() { Fail("open-unnamed", port::kErrorNotSupported); }

  const std::vector<std::string>& Log() const { return log_; }
  void ClearLog() { log_.clear(); }

  uint32_t Inspect(std::u16string_view path, std::u16string& target,
                   port::FileInfo& info) override {
    target = path;
    return Call("inspect " + Shown(path), [&] { return system_.Inspect(path, target, info); });
  }
  uint32_t CheckWriteAccess(std::u16string_view path) override {
    return Call("access " + Shown(path), [&] { return system_.CheckWriteAccess(path); });
  }
  uint32_t RemoveAbandoned(std::u16string_view target) override {
    return Call("clean " + Shown(target), [&] { return system_.RemoveAbandoned(target); });
  }
  uint32_t OpenUnnamed(std::u16string_view dir, port::NewFileAccess access,
                       port::FileHandle& handle) override {
    return Call("open-unnamed " + Shown(dir) + Private(access),
                [&] { return system_.OpenUnnamed(dir, access, handle); });
  }
  uint32_t CreateTemporary(std::u16string_view path, port::NewFileAccess access,
                           port::FileHandle& handle) override {
    return Call("create " + Shown(path) + Private(access),
                [&] { return system_.CreateTemporary(path, access, handle); });
  }
  uint32_t KeepPermissions(port::FileHandle handle, std::u16string_view like_path,
                           const port::FileInfo& like) override {
    return Call("permissions", [&] { return system_.KeepPermissions(handle, like_path, like); });
  }
  uint32_t Write(port::FileHandle handle, const void* data, uint32_t count) override {
    return Call("write", [&] { return system_.Write(handle, data, count); });
  }
  uint32_t Sync(port::FileHandle handle) override {
    return Call("sync", [&] { return system_.Sync(handle); });
  }
  uint32_t Link(port::FileHandle handle, std::u16string_view path) override {
    return Call("link " + Shown(path), [&] { return system_.Link(handle, path); });
  }
  uint32_t Rename(std::u16string_view from, std::u16string_view to) override {
    return Call("rename " + Shown(from) + " " + Shown(to),
                [&] { return system_.Rename(from, to); });
  }
  uint32_t SyncDirectory(std::u16string_view dir) override {
    return Call("sync-dir " + Shown(dir), [&] { return system_.SyncDirectory(dir); });
  }
  uint32_t Close(port::FileHandle handle) override {
    // The handle is gone even when closing fails, as with the real call.
    return Call("close", [&] { return system_.Close(handle); }, [&] { system_.Close(handle); });
  }
  uint32_t Remove(std::u16string_view path) override {
    return Call("remove " + Shown(path), [&] { return system_.Remove(path); });
  }

 private:
  struct Fault {
    uint32_t error;
    int times;
  };

  static std::string Private(port::NewFileAccess access) {
    return access == port::NewFileAccess::kOwnerOnly ? " (private)" : "";
  }

  std::string Shown(std::u16string_view path) const {
    std::u16string_view rest = path;
    if (!base_.empty() && rest.starts_with(base_)) {
      rest.remove_prefix(base_.size());
      if (rest.starts_with(u"/")) rest.remove_prefix(1);
      if (rest.empty()) rest = u".";
    }
    std::string shown = port::EncodeOsString(rest);
    const size_t mark = shown.rfind(".~");
    if (mark != std::string::npos && shown.size() == mark + 10) {
      // The eight random characters of a temporary name end it; resizing rather than replacing
      // also keeps GCC 12 from a false overlap warning in the string copy.
      shown.resize(mark + 2);
      shown += '*';
    }
    return shown;
  }

  // line is the log line: the op, then the names.
  template <class Real, class OnFault = void (*)()>
  uint32_t Call(std::string line, Real real, OnFault on_fault = [] {}) {
    const std::string op = line.substr(0, line.find(' '));
    uint32_t error = 0;
    auto fault = faults_.find(op);
    if (fault != faults_.end() && fault->second.times != 0) {
      error = fault->second.error;
      if (fault->second.times > 0) --fault->second.times;
      on_fault();
    } else {
      error = real();
    }
    if (error != 0) line += " !" + std::to_string(error);
    if (!(line == "write" && !log_.empty() && log_.back() == "write")) log_.push_back(line);
    return error;
  }

  TFileSystem& system_ = DefaultFileSystem();
  std::u16string base_;
  std::map<std::string, Fault> faults_;
  std::vector<std::string> log_;
};

}  // namespace Ruvo::io_testing
