#pragma once
// UserDataTree on the C runtime and std::filesystem, for tests and the support tool. It refuses
// symbolic links like the service does; it cannot tell that another process is still writing a
// file, so it never answers kBusy, and it has no hidden files.
#include "feedback/core/user_data_tree.h"

namespace brivo::feedback {

class NativeUserDataTree : public UserDataTree {
 public:
  using UserDataTree::CreateNew;
  std::string Join(const std::string& folder, const std::string& name) override;
  // std::filesystem takes any length; a path the system refuses fails at its own call.
  bool Reaches(const std::string&) override { return true; }
  bool List(const std::string& folder, std::vector<TreeEntry>& entries) override;
  std::unique_ptr<DataFileReader> OpenRead(const std::string& path,
                                           OpenStatus& status) override;
  std::unique_ptr<DataFileWriter> CreateNew(const std::string& path, OpenStatus& status,
                                            NewFile kind) override;
  OpenStatus CreateFolder(const std::string& path) override;
  bool Replace(const std::string& from, const std::string& to) override;
  bool Delete(const std::string& path) override;
};

}  // namespace brivo::feedback
