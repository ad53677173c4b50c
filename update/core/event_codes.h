/*
 * Holds the whole event list as one X-macro that each includer expands with its own row macro.
 * Here the list becomes one integer constant per name, and the catalogue source turns the same
 * list into the EventInfo table behind FindEvent and AllEvents. The short names in the rows (I, W,
 * E, N, S, T, C and the area names such as kDigest) are defined only in the catalogue source. So
 * an expansion elsewhere must drop those columns, as the constant expansion below does. A new
 * event is one new row placed by its code; the catalogue's static_assert rejects a row out of
 * order or a repeated code.
 */
#pragma once
// The update service's install-log event codes: one list, from which both the named constants
// that the code writes and the catalogue that the log reader and the tools show are made, so a
// code cannot be written without its meaning. Existing logs and the log reader hold these
// numbers and texts: never change or reuse one; a new event gets a new number.
#include <cstdint>
#include <span>
#include <string_view>

#include "update/core/install_log.h"

namespace brivo::update {

// X(name, code, level, what follows, area, meaning), sorted by code. Level: I info, W warning,
// E error (the level the service writes it at). What follows the code on the line: N nothing,
// S a system error number, T a text, C a service control code.
#define BRIVO_UPDATE_EVENTS(X)                                                                     \
  X(kDigestEntryPointsMissing, 1119, W, S, kDigest,                                                \
    "digest: hash entry points missing in advapi32")                                               \
  X(kDigestNoContext, 1148, W, S, kDigest, "digest: cryptographic context could not be acquired")  \
  X(kDigestNoHashObject, 1149, W, S, kDigest, "digest: hash object could not be created")          \
  X(kDigestChunkFailed, 1150, W, S, kDigest,                                                       \
    "digest: hashing a chunk failed (or the file ended early)")                                    \
  X(kDigestOpenFailed, 1151, W, S, kDigest, "digest: file could not be opened")                    \
  X(kDigestEmptyFile, 1152, W, S, kDigest, "digest: file empty or its size unavailable")           \
  X(kDigestNoHashSize, 1154, W, S, kDigest, "digest: hash size unavailable")                       \
  X(kDigestNoHashValue, 1155, W, S, kDigest, "digest: hash value unavailable")                     \
  X(kDigestRedirectionOff, 1157, W, S, kDigest,                                                    \
    "digest: file-system redirection could not be switched off")                                   \
  X(kDigestRedirectionRestore, 1158, W, S, kDigest,                                                \
    "digest: file-system redirection could not be restored")                                       \
  X(kDownloadTempPathFailed, 1201, E, S, kDownload, "temporary-files folder unavailable")          \
  X(kDownloadUniqueNameFailed, 1203, E, S, kDownload, "unique temporary name could not be made")   \
  X(kDownloadUniqueFileDeleteFailed, 1205, E, S, kDownload,                                        \
    "unique temporary file could not be deleted")                                                  \
  X(kDownloadFolderCreateFailed, 1206, E, S, kDownload, "temporary folder could not be created")   \
  X(kDownloadFileCreateFailed, 1207, E, S, kDownload, "temporary file could not be created")       \
  X(kDownloadQueryDataFailed, 1209, E, S, kDownload, "query of available data failed")             \
  X(kDownloadNoChunkMemory, 1210, E, S, kDownload, "chunk buffer unavailable")                     \
  X(kDownloadReadFailed, 1211, E, S, kDownload, "read of the package failed")                      \
  X(kDownloadWriteFailed, 1212, E, S, kDownload, "write to the temporary file failed")             \
  X(kDownloadRequestFailed, 1214, E, S, kDownload,                                                 \
    "HTTPS session, connection, request, send or receive failed")                                  \
  X(kInstallerFileCreateFailed, 1215, E, S, kDownload, "installer file could not be created")      \
  X(kInstallerFileWriteFailed, 1216, E, S, kDownload, "installer file could not be written")       \
  X(kPackageVerifyFailed, 1217, E, S, kDownload, "package signature verification failed")          \
  X(kInstallerLaunchFailed, 1218, E, S, kLaunch, "installer process could not be created")         \
  X(kCreateServiceScmOpenFailed, 1219, E, S, kHost,                                                \
    "create service: service manager could not be opened")                                         \
  X(kCreateServiceFailed, 1220, E, S, kHost, "create service failed")                              \
  X(kStartServiceScmOpenFailed, 1221, E, S, kHost,                                                 \
    "start service: service manager could not be opened")                                          \
  X(kStartServiceOpenFailed, 1222, E, S, kHost, "start service: service could not be opened")      \
  X(kStartServiceFailed, 1223, E, S, kHost, "start service failed")                                \
  X(kStopServiceScmOpenFailed, 1224, E, S, kHost,                                                  \
    "stop service: service manager could not be opened")                                           \
  X(kStopServiceOpenFailed, 1225, E, S, kHost, "stop service: service could not be opened")        \
  X(kStopServiceFailed, 1226, E, S, kHost, "stop service failed")                                  \
  X(kDeleteServiceScmOpenFailed, 1227, E, S, kHost,                                                \
    "delete service: service manager could not be opened")                                         \
  X(kDeleteServiceOpenFailed, 1228, E, S, kHost, "delete service: service could not be opened")    \
  X(kDeleteServiceFailed, 1229, E, S, kHost, "delete service failed")                              \
  X(kSetDescriptionScmOpenFailed, 1230, E, S, kHost,                                               \
    "set description: service manager could not be opened")                                        \
  X(kSetDescriptionServiceOpenFailed, 1231, E, S, kHost,                                           \
    "set description: service could not be opened")                                                \
  X(kSetDescriptionFailed, 1232, E, S, kHost, "set description failed")                            \
  X(kSettingsLoadNoMemory, 1233, E, S, kEntry,                                                     \
    "update settings could not be loaded (out of memory)")                                         \
  X(kActiveXUpdateFailed, 1234, E, S, kCheck, "ActiveX update failed")                             \
  X(kInstallerCommandLineNoMemory, 1235, E, S, kLaunch,                                            \
    "memory for the installer command line unavailable")                                           \
  X(kInstallerLaunchNoMemory, 1236, E, S, kLaunch, "memory for the launch state unavailable")      \
  X(kUpdateCheckNoMemory, 1237, E, S, kCheck, "update check ended: out of memory")                 \
  X(kServerDomainNotUtf8, 1238, E, S, kSettings,                                                   \
    "server domain setting is not valid UTF-8; default kept")                                      \
  X(kServiceObjectNoMemory, 1239, E, S, kEntry, "memory for the service object unavailable")       \
  X(kControlHandlerRegisterFailed, 1240, E, S, kHost, "control handler could not be registered")   \
  X(kRunWithoutWorkState, 1241, E, S, kHost, "run work without update work state")                 \
  X(kTask1SchedulerCreateFailed, 1242, E, S, kTask,                                                \
    "TS 1.0: task scheduler object could not be created")                                          \
  X(kTask1ComInitFailed, 1243, E, S, kTask, "TS 1.0: COM could not be initialised")                \
  X(kTask1OpenFailed, 1244, E, S, kTask, "TS 1.0: existing task could not be opened")              \
  X(kTask1TriggerCountFailed, 1245, E, S, kTask,                                                   \
    "TS 1.0: triggers of the existing task could not be counted")                                  \
  X(kTask1NoTrigger, 1246, E, S, kTask, "TS 1.0: existing task has no trigger")                    \
  X(kTask1TriggerReadFailed, 1247, E, S, kTask, "TS 1.0: trigger 0 could not be read")             \
  X(kTask1TriggerRecordReadFailed, 1248, E, S, kTask, "TS 1.0: trigger record could not be read")  \
  X(kTask1TriggerRecordWriteFailed, 1249, E, S, kTask,                                             \
    "TS 1.0: changed trigger record could not be written")                                         \
  X(kTask1PersistFailed, 1250, E, S, kTask,                                                        \
    "TS 1.0: persistence interface of the existing task unavailable")                              \
  X(kTask1SaveFailed, 1251, E, S, kTask, "TS 1.0: existing task could not be saved")               \
  X(kTask1NewWorkItemFailed, 1252, E, S, kTask, "TS 1.0: new work item could not be created")      \
  X(kTask1AccountSetFailed, 1253, E, S, kTask, "TS 1.0: local system account could not be set")    \
  X(kTask1NewTriggerFailed, 1254, E, S, kTask, "TS 1.0: trigger could not be created")             \
  X(kTask1NewTriggerRecordWriteFailed, 1255, E, S, kTask,                                          \
    "TS 1.0: new trigger record could not be written")                                             \
  X(kTask1NewPersistFailed, 1256, E, S, kTask,                                                     \
    "TS 1.0: persistence interface of the new task unavailable")                                   \
  X(kTask1NewSaveFailed, 1257, E, S, kTask, "TS 1.0: new task could not be saved")                 \
  X(kTask2ComInitFailed, 1258, E, S, kTask, "TS 2.0: COM could not be initialised")                \
  X(kTask2ComSecurityFailed, 1259, E, S, kTask, "TS 2.0: COM security could not be initialised")   \
  X(kTask2ServiceCreateFailed, 1260, E, S, kTask,                                                  \
    "TS 2.0: task service object could not be created")                                            \
  X(kTask2ConnectFailed, 1261, E, S, kTask, "TS 2.0: could not connect to the task service")       \
  X(kTask2RootFolderFailed, 1262, E, S, kTask, "TS 2.0: root folder could not be opened")          \
  X(kTask2DefinitionReadFailed, 1263, E, S, kTask,                                                 \
    "TS 2.0: existing task's definition could not be read")                                        \
  X(kTask2TriggersReadFailed, 1264, E, S, kTask,                                                   \
    "TS 2.0: existing task's triggers could not be read")                                          \
  X(kTask2TriggerCountFailed, 1265, E, S, kTask, "TS 2.0: triggers could not be counted")          \
  X(kTask2NoTrigger, 1266, E, S, kTask, "TS 2.0: existing task has no trigger")                    \
  X(kTask2TriggerReadFailed, 1267, E, S, kTask, "TS 2.0: trigger 1 could not be read")             \
  X(kTask2RepetitionReadFailed, 1268, E, S, kTask, "TS 2.0: repetition pattern could not be read") \
  X(kTask2RepetitionIntervalFailed, 1269, E, S, kTask,                                             \
    "TS 2.0: repetition interval could not be set")                                                \
  X(kTask2RepairRegisterFailed, 1270, E, S, kTask,                                                 \
    "TS 2.0: repaired task could not be registered")                                               \
  X(kTask2NewDefinitionFailed, 1271, E, S, kTask,                                                  \
    "TS 2.0: new task definition could not be created")                                            \
  X(kTask2SettingsReadFailed, 1272, E, S, kTask, "TS 2.0: settings could not be read")             \
  X(kTask2CompatibilityFailed, 1273, E, S, kTask,                                                  \
    "TS 2.0: Compatibility could not be set (continuing)")                                         \
  X(kTask2BatteriesSettingFailed, 1274, E, S, kTask,                                               \
    "TS 2.0: DisallowStartIfOnBatteries could not be set (continuing)")                            \
  X(kTask2NetworkSettingFailed, 1275, E, S, kTask,                                                 \
    "TS 2.0: RunOnlyIfNetworkAvailable could not be set (continuing)")                             \
  X(kTask2RegistrationInfoFailed, 1276, E, S, kTask,                                               \
    "TS 2.0: registration information could not be read")                                          \
  X(kTask2AuthorFailed, 1277, E, S, kTask, "TS 2.0: author could not be set")                      \
  X(kTask2DescriptionFailed, 1278, E, S, kTask, "TS 2.0: description could not be set")            \
  X(kTask2NewTriggersReadFailed, 1279, E, S, kTask,                                                \
    "TS 2.0: trigger collection could not be read")                                                \
  X(kTask2DailyTriggerCreateFailed, 1280, E, S, kTask,                                             \
    "TS 2.0: daily trigger could not be created")                                                  \
  X(kTask2DailyTriggerQueryFailed, 1281, E, S, kTask,                                              \
    "TS 2.0: daily-trigger interface unavailable")                                                 \
  X(kTask2TriggerIdFailed, 1282, E, S, kTask, "TS 2.0: trigger id could not be set (continuing)")  \
  X(kTask2StartBoundaryFailed, 1283, E, S, kTask,                                                  \
    "TS 2.0: start boundary could not be set (continuing)")                                        \
  X(kTask2DaysIntervalFailed, 1284, E, S, kTask, "TS 2.0: days interval could not be set")         \
  X(kTask2NewRepetitionReadFailed, 1285, E, S, kTask,                                              \
    "TS 2.0: trigger's repetition pattern could not be read")                                      \
  X(kTask2RepetitionDurationFailed, 1286, E, S, kTask,                                             \
    "TS 2.0: repetition duration could not be set")                                                \
  X(kTask2NewRepetitionIntervalFailed, 1287, E, S, kTask,                                          \
    "TS 2.0: repetition interval could not be set")                                                \
  X(kTask2ActionsReadFailed, 1288, E, S, kTask, "TS 2.0: action collection could not be read")     \
  X(kTask2ExecActionCreateFailed, 1289, E, S, kTask, "TS 2.0: exec action could not be created")   \
  X(kTask2ExecActionQueryFailed, 1290, E, S, kTask, "TS 2.0: exec-action interface unavailable")   \
  X(kTask2ExecPathFailed, 1291, E, S, kTask, "TS 2.0: program path could not be set")              \
  X(kTask2NewRegisterFailed, 1292, E, S, kTask, "TS 2.0: new task could not be registered")        \
  X(kTask1DeleteSchedulerCreateFailed, 1293, E, S, kTask,                                          \
    "TS 1.0 delete: task scheduler object could not be created")                                   \
  X(kTask1DeleteComInitFailed, 1294, E, S, kTask, "TS 1.0 delete: COM could not be initialised")   \
  X(kTask2DeleteComInitFailed, 1295, E, S, kTask, "TS 2.0 delete: COM could not be initialised")   \
  X(kTask2DeleteComSecurityFailed, 1296, E, S, kTask,                                              \
    "TS 2.0 delete: COM security could not be initialised")                                        \
  X(kTask2DeleteServiceCreateFailed, 1297, E, S, kTask,                                            \
    "TS 2.0 delete: task service object could not be created")                                     \
  X(kTask2DeleteConnectFailed, 1298, E, S, kTask,                                                  \
    "TS 2.0 delete: could not connect to the task service")                                        \
  X(kTask2DeleteRootFolderFailed, 1299, E, S, kTask,                                               \
    "TS 2.0 delete: root folder could not be opened")                                              \
  X(kPluginUpdateFailed, 1300, E, S, kCheck, "Plugin update failed")                               \
  X(kSwitchedToNotifyMode, 1301, E, N, kCheck,                                                     \
    "update attempt limit reached; switched to notify mode")                                       \
  X(kServiceExistsScmOpenFailed, 1302, E, S, kHost,                                                \
    "service exists: service manager could not be opened")                                         \
  X(kReconfigureScmOpenFailed, 1303, E, S, kHost,                                                  \
    "reconfigure: service manager could not be opened")                                            \
  X(kReconfigureServiceOpenFailed, 1304, E, S, kHost, "reconfigure: service could not be opened")  \
  X(kNotifyModeSaveFailed, 1305, E, N, kCheck,                                                     \
    "update attempt limit reached; notify mode could not be saved")                                \
  X(kPepperUpdateFailed, 1306, E, S, kCheck, "Pepper update failed")                               \
  X(kDownloadPackageTooLarge, 1307, E, S, kDownload,                                               \
    "package larger than its size bound; download refused")                                        \
  X(kDocumentFetchOpenFailed, 1400, W, S, kManifest, "document fetch: WinHttpOpen failed")         \
  X(kDocumentFetchConnectFailed, 1401, W, S, kManifest,                                            \
    "document fetch: WinHttpConnect failed or not attempted")                                      \
  X(kDocumentFetchOpenRequestFailed, 1402, W, S, kManifest,                                        \
    "document fetch: WinHttpOpenRequest failed or not attempted")                                  \
  X(kDocumentFetchSendFailed, 1403, W, S, kManifest,                                               \
    "document fetch: WinHttpSendRequest failed or not attempted")                                  \
  X(kDocumentFetchQueryFailed, 1404, W, S, kManifest,                                              \
    "document fetch: WinHttpQueryDataAvailable failed")                                            \
  X(kDocumentFetchNoChunkMemory, 1405, W, N, kManifest,                                            \
    "document fetch: chunk buffer unavailable")                                                    \
  X(kDocumentFetchReadFailed, 1406, W, S, kManifest, "document fetch: WinHttpReadData failed")     \
  X(kDocumentFetchReceiveFailed, 1407, W, S, kManifest,                                            \
    "document fetch: WinHttpReceiveResponse failed or not attempted")                              \
  X(kDocumentFetchNoResponse, 1408, W, N, kManifest, "document fetch: no response")                \
  X(kVersionDocumentNoMemory, 1410, W, N, kManifest,                                               \
    "version document: memory for the parsed document unavailable")                                \
  X(kVersionDocumentNoVersion, 1411, W, N, kManifest, "version document: no \"version\" element")  \
  X(kDownloadFileCloseFailed, 1413, W, S, kDownload, "temporary file could not be closed")         \
  X(kDownloadFileDeleteFailed, 1414, W, S, kDownload, "temporary file could not be deleted")       \
  X(kDownloadFolderRemoveFailed, 1415, W, S, kDownload, "temporary folder could not be removed")   \
  X(kInstallerFileCloseFailed, 1417, W, S, kDownload, "installer file could not be closed")        \
  X(kModeSettingsNoFileManager, 1418, W, N, kSettings,                                             \
    "update mode/analytics: memory for the file manager unavailable")                              \
  X(kSilentQueryNoFileManager, 1419, W, N, kSettings,                                              \
    "silent-update query: memory for the file manager unavailable")                                \
  X(kTask1CreatorFailed, 1421, W, S, kTask, "TS 1.0: creator could not be set (continuing)")       \
  X(kTask1CommentFailed, 1422, W, S, kTask, "TS 1.0: comment could not be set (continuing)")       \
  X(kTask1ApplicationNameFailed, 1423, W, S, kTask,                                                \
    "TS 1.0: application name could not be set (continuing)")                                      \
  X(kTask1FlagsFailed, 1424, W, S, kTask, "TS 1.0: flags could not be set (continuing)")           \
  X(kDownloadGuidEmpty, 1425, W, N, kDownload, "GUID text empty")                                  \
  X(kDownloadGuidUnavailable, 1426, W, N, kDownload,                                               \
    "GUID unavailable; fallback temporary name used")                                              \
  X(kReconfigureFailed, 1427, W, S, kHost,                                                         \
    "reconfigure: change of the service configuration failed")                                     \
  X(kModeSettingsNoMemory, 1428, W, N, kSettings,                                                  \
    "update mode/analytics: memory for the settings unavailable")                                  \
  X(kSilentQueryNoMemory, 1429, W, N, kSettings,                                                   \
    "silent-update query: memory for the settings unavailable")                                    \
  X(kFlavourRecordsNoMemory, 1430, W, N, kManifest, "memory for the flavour records unavailable")  \
  X(kVersionDocumentParseError, 1431, W, N, kManifest,                                             \
    "version document: parse error (message and text follow)")                                     \
  X(kCurrentMajorUnavailable, 1432, I, N, kCheck,                                                  \
    "current-major document could not be fetched or read")                                         \
  X(kVersionDocumentNumberMissing, 1434, W, N, kManifest,                                          \
    "version document: a version number attribute is missing")                                     \
  X(kVersionDocumentNoCheckFrequency, 1436, W, N, kManifest,                                       \
    "version document: no \"checkFrequency\" attribute")                                           \
  X(kVersionDocumentNoFlavourElement, 1437, W, N, kManifest,                                       \
    "version document: no element for the flavour")                                                \
  X(kVersionDocumentNoSauConfig, 1439, W, N, kManifest,                                            \
    "version document: no \"SAUConfig\" element")                                                  \
  X(kPatchDocumentNoMemory, 1443, W, N, kManifest,                                                 \
    "patch document: memory for the parsed document unavailable")                                  \
  X(kPatchDocumentParseError, 1444, W, N, kManifest,                                               \
    "patch document: parse error (message and text follow)")                                       \
  X(kPatchDocumentNoPatch, 1445, W, N, kManifest, "patch document: no \"patch\" element")          \
  X(kPatchDocumentAttributeMissing, 1446, W, N, kManifest,                                         \
    "patch document: \"hash32\", \"hash64\" or \"path\" missing")                                  \
  X(kPatchDocumentNoFlavourElement, 1447, W, N, kManifest,                                         \
    "patch document: entry without the flavour's element")                                         \
  X(kPatchDocumentEntriesNotLogged, 1448, W, T, kManifest,                                         \
    "patch document: further entries not logged (their count follows)")                            \
  X(kDispatchTableNoMemory, 1451, E, S, kHost, "dispatch table could not be allocated")            \
  X(kVersionDocumentBadMinVer, 1452, W, N, kManifest, "version document: malformed \"minVer\"")    \
  X(kCurrentMajorNoMemory, 1456, W, N, kManifest,                                                  \
    "current-major: memory for the parsed document unavailable")                                   \
  X(kCurrentMajorParseError, 1457, W, N, kManifest,                                                \
    "current-major: parse error (message and text follow)")                                        \
  X(kCurrentMajorNoVersion, 1458, W, N, kManifest, "current-major: no \"version\" element")        \
  X(kCurrentMajorMajorMissing, 1463, W, N, kManifest,                                              \
    "current-major: \"major\" or \"majorBeta\" missing")                                           \
  X(kCurrentMajorNoPlayer, 1464, W, N, kManifest, "current-major: no \"Player\" element")          \
  X(kCurrentMajorFetchOpenFailed, 1467, W, S, kManifest,                                           \
    "current-major fetch: WinHttpOpen failed")                                                     \
  X(kCurrentMajorFetchConnectFailed, 1468, W, S, kManifest,                                        \
    "current-major fetch: WinHttpConnect failed or not attempted")                                 \
  X(kCurrentMajorFetchOpenRequestFailed, 1469, W, S, kManifest,                                    \
    "current-major fetch: WinHttpOpenRequest failed or not attempted")                             \
  X(kCurrentMajorFetchSendFailed, 1470, W, S, kManifest,                                           \
    "current-major fetch: WinHttpSendRequest failed or not attempted")                             \
  X(kCurrentMajorFetchQueryFailed, 1471, W, S, kManifest,                                          \
    "current-major fetch: WinHttpQueryDataAvailable failed")                                       \
  X(kCurrentMajorFetchReadFailed, 1472, W, S, kManifest,                                           \
    "current-major fetch: WinHttpReadData failed")                                                 \
  X(kCurrentMajorFetchNoChunkMemory, 1473, W, N, kManifest,                                        \
    "current-major fetch: chunk buffer unavailable")                                               \
  X(kCurrentMajorFetchReceiveFailed, 1474, W, S, kManifest,                                        \
    "current-major fetch: WinHttpReceiveResponse failed or not attempted")                         \
  X(kCurrentMajorFetchNoResponse, 1475, W, N, kManifest, "current-major fetch: no response")       \
  X(kCurrentMajorUnreadable, 1476, W, N, kManifest, "current-major document could not be read")    \
  X(kCurrentMajorBadLoudVer, 1478, W, N, kManifest, "current-major: malformed \"loudVer\"")        \
  X(kCurrentMajorBadLoudVerBeta, 1479, W, N, kManifest,                                            \
    "current-major: malformed \"loudVerBeta\"")                                                    \
  X(kInstallLogLockUnavailable, 1480, W, S, kHost,                                                 \
    "install log: its ordering lock belongs to another owner or cannot be opened; entries of "     \
    "this run are written without it")                                                             \
  X(kActiveXFullDownloadStarted, 1600, I, N, kDownload, "ActiveX full installer download started") \
  X(kPluginFullDownloadStarted, 1601, I, N, kDownload, "Plugin full installer download started")   \
  X(kInstallerStarted, 1602, I, N, kLaunch, "installer started")                                   \
  X(kServiceCreated, 1603, I, N, kHost, "service created")                                         \
  X(kServiceStarted, 1604, I, N, kHost, "service started")                                         \
  X(kServiceStopped, 1605, I, N, kHost, "service stopped")                                         \
  X(kServiceDeleted, 1606, I, N, kHost, "service deleted")                                         \
  X(kSilentUpdateEnabled, 1607, I, N, kSettings, "silent automatic updating is enabled")           \
  X(kUpdateCheckStarted, 1608, I, N, kCheck, "update check started")                               \
  X(kActiveXInstallerStarted, 1609, I, N, kCheck, "ActiveX installer started")                     \
  X(kPluginInstallerStarted, 1610, I, N, kCheck, "Plugin installer started")                       \
  X(kUpdateCheckFinished, 1612, I, N, kCheck, "update check finished")                             \
  X(kAutoUpdateDisableTrue, 1613, I, N, kSettings, "AutoUpdateDisable is true")                    \
  X(kAutoUpdateDisableFalse, 1614, I, N, kSettings, "AutoUpdateDisable is false")                  \
  X(kSilentAutoUpdateEnableTrue, 1615, I, N, kSettings, "SilentAutoUpdateEnable is true")          \
  X(kSilentAutoUpdateEnableFalse, 1616, I, N, kSettings, "SilentAutoUpdateEnable is false")        \
  X(kProgramEntry, 1617, I, N, kHost, "program entry")                                             \
  X(kDispatcherStarting, 1618, I, N, kHost, "calling the service dispatcher")                      \
  X(kDispatcherFailed, 1619, I, S, kHost, "service dispatcher could not be started")               \
  X(kDispatcherReturned, 1620, I, N, kHost, "service dispatcher returned")                         \
  X(kPepperInstallerStarted, 1621, I, N, kCheck, "Pepper installer started")                       \
  X(kControlReceived, 1622, I, C, kHost, "service control received")                               \
  X(kStopActedOn, 1623, I, N, kHost, "stop control acted on")                                      \
  X(kTask1Repaired, 1624, I, N, kTask, "TS 1.0: existing task repaired")                           \
  X(kTask1Created, 1625, I, N, kTask, "TS 1.0: new task created")                                  \
  X(kTask2Repaired, 1626, I, N, kTask, "TS 2.0: existing task repaired")                           \
  X(kTask2Registered, 1627, I, N, kTask, "TS 2.0: new task registered")                            \
  X(kServerDomainConfigured, 1629, I, T, kSettings, "update server domain from the configuration") \
  X(kDocumentFetchStarted, 1630, I, T, kManifest, "fetching document")                             \
  X(kCurrentMajorFetchStarted, 1631, I, T, kManifest, "fetching current-major document")           \
  X(kFlavourNeedsUpdate, 1632, I, N, kCheck, "flavour needs an update")                            \
  X(kBelowMinimumVersion, 1633, I, N, kCheck,                                                      \
    "installed version below the minimum version; no update")                                      \
  X(kPepperFullDownloadStarted, 1635, I, N, kDownload, "Pepper full installer download started")   \
  X(kActiveXPatchDownloadStarted, 1636, I, N, kDownload, "ActiveX patch download started")         \
  X(kPluginPatchDownloadStarted, 1637, I, N, kDownload, "Plugin patch download started")           \
  X(kPepperPatchDownloadStarted, 1638, I, N, kDownload, "Pepper patch download started")

// Keeps only the name and the code and drops the other four arguments, which is why the level,
// detail and area abbreviations never need to exist where this header is included. Each constant
// is an inline constexpr variable. Every translation unit that includes the header therefore
// shares one definition of it, and the value can be used in constant expressions such as case
// labels. Nothing here checks ordering or uniqueness; that happens only when the catalogue source
// expands the same list into its table.
#define BRIVO_UPDATE_EVENT_CONSTANT(name, code, level, detail, area, meaning) \
  inline constexpr std::int32_t name = code;
// Produces one declaration per row, for example kDigestEntryPointsMissing equal to 1119 and
// kPepperPatchDownloadStarted equal to 1638, so writers pass names rather than bare numbers. This
// expansion and the catalogue table come from the same list, so a constant and its catalogue row
// cannot drift apart. Deleting a row removes its constant, and every call site that still writes
// it then fails to compile. Renaming a row changes only the identifier, not the number already
// stored in existing logs.
BRIVO_UPDATE_EVENTS(BRIVO_UPDATE_EVENT_CONSTANT)
#undef BRIVO_UPDATE_EVENT_CONSTANT

// What follows the code on the line.
enum class EventDetail { kNone, kSystemError, kText, kControlCode };

// One catalogue row. The fields must stay in the order the catalogue's row macro lists its braces,
// because the table is built by aggregate initialisation. Reordering or inserting a field would
// hand values to the wrong members or stop the table compiling. The rows sit in a constexpr array
// with static storage. Pointers returned by FindEvent and the span from AllEvents therefore stay
// valid for the whole run of the program, and callers must not free or outlive-check them.
struct EventInfo {
  // The number written to the log line. Across the table it is unique and strictly ascending,
  // which the lower_bound search in FindEvent relies on. The values run from 1119 to 1638 with
  // gaps, such as 1153 and 1611, and FindEvent returns null for such a gap. Two rows that share a
  // number would make the compile-time check fail rather than leave the lookup unable to decide
  // between them.
  std::int32_t code;
  // The level the service writes this event at, taken from the row's third argument through the I,
  // W and E abbreviations. Every row from 1201 to 1307 is at error level, and every row from 1600
  // upward is at info level. The warning rows from 1400 to 1480 are interleaved with a few others,
  // such as 1432 at info and 1451 at error. So a reader should take the level from this field, not
  // from the code's range.
  LogLevel level;
  // Tells a reader how to parse whatever trails the code on the same log line. kControlCode is
  // used only by kControlReceived at 1622. kText appears on 1448, whose text is a count, and on
  // 1629, 1630 and 1631. Info and system-error details also mix: 1619 pairs info level with a
  // system error number. A parser should therefore switch on this field per row rather than infer
  // the trailing format from level or code range.
  EventDetail detail;
  // One of the nine shared labels defined as string_view constants in the catalogue source, such
  // as "download" or "scheduled task". Tools use it to group rows for display. A label is not tied
  // to a contiguous code range: kInstallerFileCreateFailed at 1215 is filed under download while
  // 1218 is under installer launch. Likewise the command-line rows at 1233 and 1239 sit among
  // service-host rows. Comparing areas by value therefore groups correctly, while grouping by code
  // range does not.
  std::string_view area;
  // The fixed description that the log reader and tools show beside the code. Only this table
  // carries it; the constant expansion drops it. The view points at a string literal with static
  // storage, so it needs no ownership or copying and stays valid for as long as the program runs.
  // Some texts hold escaped quotes around attribute or element names, such as "version" or
  // "minVer", which a tool writing them into quoted output has to escape again.
  std::string_view meaning;
};

// Null for a code the service never writes.
const EventInfo* FindEvent(std::int32_t code);
// Returns a read-only view over the whole table in ascending code order, for tools that list or
// dump the catalogue. The span's size equals the number of rows in the list. It covers the same
// array FindEvent searches, so a non-null pointer from FindEvent can be turned into an index by
// subtracting the span's data pointer. Walking the span visits each code exactly once, because the
// compile-time check forbids repeats.
std::span<const EventInfo> AllEvents();

}  // namespace brivo::update
