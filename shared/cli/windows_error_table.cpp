/*
 * Holds a fixed table of Windows error codes and HRESULTs with their English texts.
 * KnownWindowsErrorText searches it linearly; off Windows it is the only source of text, and on
 * Windows it is the fallback when the system has none.
 */
#include "shared/cli/windows_error_table.h"

#include <utility>

namespace brivo::cli {
namespace {

// Keys are plain uint32 values, so the 0x8... HRESULT entries share one key space with the small
// Win32 codes. The 12002-and-up entries carry no final period, unlike the others. Texts are
// string_views over literals, so they live for the whole program.
constexpr std::pair<std::uint32_t, std::string_view> kTexts[] = {
    {0, "The operation completed successfully."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {13, "The data is invalid."},
    {14, "Not enough memory resources are available to complete this operation."},
    {32, "The process cannot access the file because it is being used by another process."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {112, "There is not enough space on the disk."},
    {122, "The data area passed to a system call is too small."},
    {183, "Cannot create a file when that file already exists."},
    {193, "%1 is not a valid Win32 application."},
    {223, "The file size exceeds the limit allowed and cannot be saved."},
    {1053, "The service did not respond to the start or control request in a timely fashion."},
    {1056, "An instance of the service is already running."},
    {1060, "The specified service does not exist as an installed service."},
    {1061, "The service cannot accept control messages at this time."},
    {1062, "The service has not been started."},
    {1063, "The service process could not connect to the service controller."},
    {1072, "The specified service has been marked for deletion."},
    {1073, "The specified service already exists."},
    {1314, "A required privilege is not held by the client."},
    {12002, "The operation timed out"},
    {12007, "The server name or address could not be resolved"},
    {12029, "A connection with the server could not be established"},
    {12030, "The connection with the server was terminated abnormally"},
    {12152, "The server returned an invalid or unrecognized response"},
    {12175, "A security error occurred"},
    {0x80070002u, "The system cannot find the file specified."},
    {0x80070005u, "Access is denied."},
    {0x80090006u, "Invalid Signature."},
    {0x80090016u, "Keyset does not exist"},
    {0x8009200Du, "Cannot find the certificate and private key to use for decryption."},
    {0x800B0101u, "A required certificate is not within its validity period."},
    {0x800B0109u,
     "A certificate chain processed, but terminated in a root certificate which is "
     "not trusted by the trust provider."},
};

}  // namespace

// Scans the entries in order and returns the first match as a view into static storage, which
// stays valid after the call. If a code were listed twice, the later entry would never be seen.
std::string_view KnownWindowsErrorText(std::uint32_t code) {
  for (const auto& [known, text] : kTexts) {
    if (known == code) return text;
  }
  // An empty view is how callers detect an unknown code; they check empty() rather than comparing
  // text.
  return {};
}

}  // namespace brivo::cli
