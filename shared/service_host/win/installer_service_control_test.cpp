/*
 * Checks that InstallerServiceControl reaches the service manager through the installer it was
 * given, or through the process's current one. A fake service API records the controls sent,
 * configuration changes, deletes, queries and open handles.
 */
#include "shared/service_host/win/installer_service_control.h"

#include <gtest/gtest.h>

#include "shared/service_host/win/testing/fake_service_api.h"

namespace brivo::host {
namespace {

using testing::FakeServiceApi;

// The sender's self-stop: a stop control through the manager to the process's own service;
// without one nothing is sent.
TEST(InstallerServiceControl, WithoutAnInstallerTheProcesssOwnServiceIsStopped) {
  // Cleared first, so the default-built control has no installer and Stop fails without sending
  // anything.
  ServiceInstaller::SetCurrent(nullptr);
  InstallerServiceControl current;
  EXPECT_FALSE(current.Stop());
  FakeServiceApi api;
  NullStepLog log;
  ServiceInstaller service(FeedbackServiceIdentity(), L"C:\\svc\\feedback.exe", api,
                                 log);
  ServiceInstaller::SetCurrent(&service);
  // The same control object now finds the installer registered after it was constructed.
  EXPECT_TRUE(current.Stop());
  EXPECT_EQ(api.controls_sent, std::vector<DWORD>{SERVICE_CONTROL_STOP});
  // Every handle opened for the stop has been closed again.
  EXPECT_EQ(api.open_handles(), 0);
  // Already stopped counts as stopped.
  api.Fail(FakeServiceApi::kControl, ERROR_SERVICE_NOT_ACTIVE);
  // Under the feedback identity's stop rule, ERROR_SERVICE_NOT_ACTIVE from the control counts as
  // stopped.
  EXPECT_TRUE(current.Stop());
  // Cleared again, so nothing after this test sees a pointer to this test's local installer.
  ServiceInstaller::SetCurrent(nullptr);
}

TEST(InstallerServiceControl, TheGivenInstallerAnswersEveryCall) {
  FakeServiceApi api;
  NullStepLog log;
  ServiceInstaller service(FeedbackServiceIdentity(), L"C:\\svc\\feedback.exe", api,
                                 log);
  InstallerServiceControl control(service);
  EXPECT_TRUE(control.Exists());
  EXPECT_TRUE(control.Reconfigure());
  EXPECT_TRUE(control.Stop());
  EXPECT_TRUE(control.Delete());
  EXPECT_EQ(api.controls_sent, std::vector<DWORD>{SERVICE_CONTROL_STOP});
  EXPECT_EQ(api.config_paths.size(), 1u);
  EXPECT_EQ(api.deletes, 1);
  // The fake reports stop-pending and then stopped, so the wait queries twice before it succeeds.
  api.queried_states = {SERVICE_STOP_PENDING, SERVICE_STOPPED};
  EXPECT_TRUE(control.WaitUntilStopped());
  EXPECT_EQ(api.queries, 2);
  // Once opening the service fails, Exists is false and no handle is left open.
  api.Fail(FakeServiceApi::kOpenService, ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_FALSE(control.Exists());
  EXPECT_EQ(api.open_handles(), 0);
}

}  // namespace
}  // namespace brivo::host
