#include "update/core/download.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "update/core/event_codes.h"

namespace brivo::update {

namespace {

std::int32_t StartEntry(std::int32_t id, bool patch) {
  switch (id) {
    case kActiveX: return patch ? kActiveXPatchDownloadStarted : kActiveXFullDownloadStarted;
    case kPlugin: return patch ? kPluginPatchDownloadStarted : kPluginFullDownloadStarted;
    default: return patch ? kPepperPatchDownloadStarted : kPepperFullDownloadStarted;
  }
}

}  // namespace

DownloadResult DownloadAndVerify(const PlayerFlavour& flavour, const DownloadDeps& d) {
  InstallLog& log = d.log;
  DownloadSystem& fs = d.files;
  DownloadResult result;
  const auto error = [&](std::int32_t code, std::uint32_t system_error) {
    log.Write(LogLevel::kError, EventText(code, system_error));
    result.system_error = system_error;
    return result;
  };
  const auto warn = [&](std::int32_t code, std::uint32_t system_error) {
    log.Write(LogLevel::kWarning, EventText(code, system_error));
  };
  const auto stopped = [&] {
    result.stopped = true;
    return result;
  };
  // The service's stop ends the request in flight, which then fails like any broken
  // connection; that failure is the stop's, not the server's.
  const auto request_error = [&](std::int32_t code, std::uint32_t system_error) {
    if (d.stop.StopRequested()) return stopped();
    return error(code, system_error);
  };

  if (d.stop.StopRequested()) return stopped();
  const bool patch = flavour.patch_applicable;
  log.Write(LogLevel::kInfo, EventText(StartEntry(flavour.id, patch)));
  const std::string& path = patch ? flavour.patch_package_path : flavour.full_package_path;

  std::unique_ptr<HttpsRequest> request = d.https.NewRequest();
  if (!request) return error(kDownloadRequestFailed, 0);
  if (!request->Open(kDownloadUserAgent) || !request->Connect(d.host) ||
      !request->OpenRequest(path) || !request->Send() || !request->Receive()) {
    return request_error(kDownloadRequestFailed, request->LastError());
  }

  std::string temp;
  if (!fs.TempPath(temp)) return error(kDownloadTempPathFailed, fs.LastError());

  std::string folder;
  std::string guid;
  const bool created = fs.NewGuid(guid);
  if (created && guid.empty()) log.Write(LogLevel::kWarning, EventText(kDownloadGuidEmpty));
  if (created && !guid.empty()) {
    folder = temp + guid;
  } else {
    log.Write(LogLevel::kWarning, EventText(kDownloadGuidUnavailable));
    std::string unique;
    if (!fs.UniqueFileName(temp, unique)) return error(kDownloadUniqueNameFailed, fs.LastError());
    if (!fs.DeleteFile(unique)) return error(kDownloadUniqueFileDeleteFailed, fs.LastError());
    folder = unique;
  }
  folder += "\\";
  const std::string temp_file = folder + std::string(kTempFileName);

  if (!fs.CreateFolder(folder)) return error(kDownloadFolderCreateFailed, fs.LastError());
  std::unique_ptr<OutputFile> out;
  // From here on a failure removes what it made, so failed attempts do not pile up folders in
  // the temporary-files folder. Silently: the failure's own entry stays the last one.
  const auto clean = [&] {
    out.reset();
    fs.DeleteFile(temp_file);
    fs.RemoveFolder(folder);
  };
  const auto fail_and_clean = [&](std::int32_t code, std::uint32_t system_error) {
    clean();
    return error(code, system_error);
  };
  const auto request_fail_and_clean = [&](std::int32_t code, std::uint32_t system_error) {
    clean();
    return request_error(code, system_error);
  };
  out = fs.CreateFile(temp_file);
  if (!out) return fail_and_clean(kDownloadFileCreateFailed, fs.LastError());

  // The body goes to disk piece by piece as it arrives, through one buffer, and is counted
  // there: a body that would pass the size bound is refused before its excess is read, so the
  // temporary file never holds more than the bound.
  std::vector<char> chunk;
  try {
    chunk.resize(kDownloadChunkBytes);
  } catch (const std::exception&) {
    return fail_and_clean(kDownloadNoChunkMemory, 8 /* ERROR_NOT_ENOUGH_MEMORY */);
  }
  const std::uint64_t limit = d.package_size_limit;
  std::uint64_t received = 0;
  for (;;) {
    std::uint32_t available = 0;
    if (!request->QueryDataAvailable(available)) {
      return request_fail_and_clean(kDownloadQueryDataFailed, request->LastError());
    }
    if (available == 0) break;
    if (available > limit - received) {
      return fail_and_clean(kDownloadPackageTooLarge, kErrorFileTooLarge);
    }
    const std::uint32_t wanted = std::min(available, kDownloadChunkBytes);
    std::uint32_t read = 0;
    if (!request->ReadData(chunk.data(), wanted, read)) {
      return request_fail_and_clean(kDownloadReadFailed, request->LastError());
    }
    received += read;
    if (!out->Write(chunk.data(), read)) {
      return fail_and_clean(kDownloadWriteFailed, fs.LastError());
    }
  }
  if (!out->Close()) warn(kDownloadFileCloseFailed, fs.LastError());
  out.reset();
  request.reset();

  // Whatever the read-back throws (no memory for the copy, a size beyond what a string can
  // hold) ends this update as a failed verification, never the service thread.
  std::string data;
  bool read_back = true;
  try {
    data = fs.ReadWholeFile(temp_file, limit);
  } catch (const std::exception&) {
    data = std::string();
    read_back = false;
  }
  if (!fs.DeleteFile(temp_file)) warn(kDownloadFileDeleteFailed, fs.LastError());
  if (!fs.RemoveFolder(folder)) warn(kDownloadFolderRemoveFailed, fs.LastError());

  if (d.stop.StopRequested()) return stopped();
  if (!read_back) return error(kPackageVerifyFailed, 8 /* ERROR_NOT_ENOUGH_MEMORY */);
  std::string content;
  std::uint32_t verify_error = 0;
  bool verified = false;
  try {
    verified = d.verifier.Verify(
        std::span(reinterpret_cast<const unsigned char*>(data.data()), data.size()), content,
        verify_error);
  } catch (const std::exception&) {
    verified = false;
    verify_error = 8;
  }
  if (!verified) return error(kPackageVerifyFailed, verify_error);

  // The installer is started by this full path, so it is the file written here that runs.
  const std::string installer = fs.FullPath(kInstallerFileName);
  if (installer.empty()) return error(kInstallerFileCreateFailed, fs.LastError());
  std::unique_ptr<OutputFile> exe = fs.CreateFile(installer);
  if (!exe) return error(kInstallerFileCreateFailed, fs.LastError());
  if (!exe->Write(content.data(), content.size())) {
    return error(kInstallerFileWriteFailed, fs.LastError());
  }
  if (!exe->Close()) warn(kInstallerFileCloseFailed, fs.LastError());
  result.ok = true;
  result.installer_path = installer;
  return result;
}

std::string InstallerCommandLine(std::string_view installer_path, bool patch) {
  std::string line;
  line.reserve(installer_path.size() + 20);
  line.push_back('"');
  line.append(installer_path);
  line.append("\" -install -iv ");
  line.append(patch ? "11" : "9");
  return line;
}

UpdateResult LaunchInstaller(ProcessLauncher& launcher, InstallLog& log,
                             std::string_view installer_path, bool patch) {
  std::string command_line;
  std::string application;
  try {
    application = std::string(installer_path);
    command_line = InstallerCommandLine(installer_path, patch);
  } catch (const std::bad_alloc&) {
    log.Write(LogLevel::kError, EventText(kInstallerCommandLineNoMemory, 8));
    return {false, 8};
  }
  bool launched = false;
  try {
    launched = launcher.Launch(application, command_line);
  } catch (const std::bad_alloc&) {
    log.Write(LogLevel::kError, EventText(kInstallerLaunchNoMemory, 8));
    return {false, 8};
  }
  if (launched) {
    log.Write(LogLevel::kInfo, EventText(kInstallerStarted));
    return {true, 0};
  }
  const std::uint32_t e = launcher.LastError();
  log.Write(LogLevel::kError, EventText(kInstallerLaunchFailed, e));
  return {false, e};
}

UpdateResult PackageUpdater::UpdateFlavour(const PlayerFlavour& flavour) {
  const DownloadResult download = DownloadAndVerify(flavour, deps_);
  if (download.stopped) return {false, 0, true};
  if (!download.ok) return {false, download.system_error};
  // A requested stop never starts an installer.
  if (deps_.stop.StopRequested()) return {false, 0, true};
  return LaunchInstaller(launcher_, deps_.log, download.installer_path, flavour.patch_applicable);
}

}  // namespace brivo::update
