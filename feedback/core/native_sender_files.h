#pragma once
// SenderFileSystem on the C runtime and std::filesystem, for tests and the support tool. It
// refuses symbolic links like the service does; it cannot tell that another process is still
// writing a file, so it never answers kBusy.
#include "feedback/core/sender_file_system.h"

namespace brivo::feedback {

class NativeSenderFiles : public SenderFileSystem {
 public:
  std::string Join(const std::string& folder, const std::string& name) override;
  std::unique_ptr<SenderFileReader> OpenRead(const std::string& path,
                                             OpenStatus& status) override;
  std::unique_ptr<SenderFileWriter> CreateNew(const std::string& path,
                                              OpenStatus& status) override;
  std::unique_ptr<SenderFileWriter> CreateAlways(const std::string& path,
                                                 OpenStatus& status) override;
  bool Replace(const std::string& from, const std::string& to) override;
  bool Delete(const std::string& path) override;
};

}  // namespace brivo::feedback
