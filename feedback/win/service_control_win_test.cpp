/*
 * Tests both ways InstallerServiceControl finds its installer, using a fake service API. The first
 * is the process's current installer, which may be set after the control exists; the second is an
 * installer handed to it directly.
 */
#include "feedback/win/service_control_win.h"

#include <gtest/gtest.h>

#include "shared/service_host/win/testing/fake_service_api.h"

namespace brivo::feedback {
namespace {

using host::testing::FakeServiceApi;

// The sender's self-stop: a stop control through the manager to the process's own service;
// without one nothing is sent.
TEST(InstallerServiceControl, WithoutAnInstallerTheProcesssOwnServiceIsStopped) {
  // Current is process-wide, so it is cleared at the start and again at the end. This keeps one
  // test's installer from leaking into another.
  host::ServiceInstaller::SetCurrent(nullptr);
  InstallerServiceControl current;
  EXPECT_FALSE(current.Stop());
  FakeServiceApi api;
  host::NullStepLog log;
  host::ServiceInstaller service(host::FeedbackServiceIdentity(), L"C:\\svc\\feedback.exe", api,
                                 log);
  host::ServiceInstaller::SetCurrent(&service);
  EXPECT_TRUE(current.Stop());
  // Exactly one stop control went out, and every handle the installer opened was closed again.
  EXPECT_EQ(api.controls_sent, std::vector<DWORD>{SERVICE_CONTROL_STOP});
  EXPECT_EQ(api.open_handles(), 0);
  // Already stopped counts as stopped.
  api.Fail(FakeServiceApi::kControl, ERROR_SERVICE_NOT_ACTIVE);
  EXPECT_TRUE(current.Stop());
  host::ServiceInstaller::SetCurrent(nullptr);
}

TEST(InstallerServiceControl, TheGivenInstallerAnswersEveryCall) {
  FakeServiceApi api;
  host::NullStepLog log;
  host::ServiceInstaller service(host::FeedbackServiceIdentity(), L"C:\\svc\\feedback.exe", api,
                                 log);
  InstallerServiceControl control(service);
  EXPECT_TRUE(control.Exists());
  EXPECT_TRUE(control.Reconfigure());
  EXPECT_TRUE(control.Stop());
  EXPECT_TRUE(control.Delete());
  // After the four calls, only one stop control, one configured path and one delete are expected.
  EXPECT_EQ(api.controls_sent, std::vector<DWORD>{SERVICE_CONTROL_STOP});
  EXPECT_EQ(api.config_paths.size(), 1u);
  EXPECT_EQ(api.deletes, 1);
  // Once the fake makes OpenService fail as "does not exist", Exists reports false and still
  // leaves no handle open.
  api.Fail(FakeServiceApi::kOpenService, ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_FALSE(control.Exists());
  EXPECT_EQ(api.open_handles(), 0);
}

}  // namespace
}  // namespace brivo::feedback
