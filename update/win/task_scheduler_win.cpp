/*
 * Implements both Task Scheduler generations and a random source behind the interfaces that the
 * scheduled-task procedures drive, then picks a generation for the create and delete entry points.
 * Each adapter keeps its COM objects in a heap Objects record. Most methods first check that the
 * object they build on was acquired by an earlier step, and return E_POINTER as an int32 when it
 * was not. On success they store the object they obtain for the next step, so callers must walk
 * the chain in order: for 2.0, the service, the folder, the task or definition, then triggers and
 * actions. End() releases every held object before uninitialising COM, and each destructor calls
 * it.
 */
#include "update/win/task_scheduler_win.h"

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <wincrypt.h>
// The scheduler GUIDs are defined here rather than taken from import libraries.
#include <initguid.h>
#include <mstask.h>
#include <taskschd.h>

#include <cstdio>

#include "shared/service_host/service_identity.h"
#include "shared/win32/utf.h"
#include "update/win/install_log_win.h"

namespace brivo::update::win {
namespace {

// The 48-byte record the 1.0 interfaces exchange, on both architectures.
static_assert(sizeof(TASK_TRIGGER) == 48);

// The HRESULT for a failed BSTR allocation, so callers see it like any other failed call.
constexpr std::int32_t kOutOfMemory = static_cast<std::int32_t>(E_OUTOFMEMORY);

// An owned interface pointer.
template <typename T>
class Com {
 public:
  Com() = default;
  ~Com() { Reset(); }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Releases the held pointer before handing out its address, so an out-parameter call never
  // overwrites a live reference; each Objects slot is refilled this way.
  T** put() {
    Reset();
    return &p_;
  }
  // For calls that take void**, such as CoCreateInstance and QueryInterface.
  void** put_void() { return reinterpret_cast<void**>(put()); }
  // Leaves p_ null, so a second Reset, or the member destructor after End(), releases nothing.
  void Reset() {
    if (p_ != nullptr) p_->Release();
    p_ = nullptr;
  }

 private:
  T* p_ = nullptr;
};

// An owned BSTR made from UTF-8.
class Bstr {
 public:
  explicit Bstr(std::string_view utf8) {
    const std::wstring wide = brivo::win::Widen(utf8);
    // Null on allocation failure, which operator bool reports; SysFreeString accepts that null in
    // the destructor.
    b_ = ::SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  }
  ~Bstr() { ::SysFreeString(b_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return b_; }
  explicit operator bool() const { return b_ != nullptr; }

 private:
  BSTR b_ = nullptr;
};

// A VARIANT cleared on every path.
class Variant {
 public:
  // VT_EMPTY by default, which is how the scheduler's omitted optional arguments are passed.
  Variant() { ::VariantInit(&v_); }
  // A string variant; empty text gives an empty BSTR, not VT_EMPTY.
  explicit Variant(std::string_view utf8) : Variant() {
    const std::wstring wide = brivo::win::Widen(utf8);
    v_.vt = VT_BSTR;
    v_.bstrVal = ::SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  }
  ~Variant() { ::VariantClear(&v_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  const VARIANT& get() const { return v_; }
  // False only for a string variant whose allocation failed; any non-string variant counts as ok.
  bool ok() const { return v_.vt != VT_BSTR || v_.bstrVal != nullptr; }

 private:
  VARIANT v_;
};

// Keeps the HRESULT bit pattern, so failures stay negative in the returned int32.
std::int32_t Hr(HRESULT hr) { return static_cast<std::int32_t>(hr); }

// Runs `put` with a BSTR of `text`, or reports out-of-memory.
template <typename Put>
std::int32_t WithBstr(std::string_view text, Put put) {
  // The BSTR is freed when WithBstr returns, so put must not keep it.
  Bstr b(text);
  if (!b) return kOutOfMemory;
  return Hr(put(b.get()));
}

// Returned when the object a step needs has not been acquired by an earlier step.
constexpr std::int32_t kNoObject = static_cast<std::int32_t>(E_POINTER);

}  // namespace

// ---- Task Scheduler 2.0 ----

// Released in reverse order of acquisition by End().
struct ComTaskScheduler2::Objects {
  Com<ITaskService> service;
  Com<ITaskFolder> folder;
  Com<IRegisteredTask> task;
  Com<ITaskDefinition> definition;
  Com<ITaskSettings> settings;
  Com<IRegistrationInfo> registration;
  Com<ITriggerCollection> triggers;
  Com<ITrigger> trigger;
  Com<IDailyTrigger> daily;
  Com<IRepetitionPattern> repetition;
  Com<IActionCollection> actions;
  Com<IAction> action;
  Com<IExecAction> exec;

  // Children go before the objects they came from, ending with the service, and every slot is left
  // null.
  void ReleaseAll() {
    exec.Reset();
    action.Reset();
    actions.Reset();
    repetition.Reset();
    daily.Reset();
    trigger.Reset();
    triggers.Reset();
    registration.Reset();
    settings.Reset();
    definition.Reset();
    task.Reset();
    folder.Reset();
    service.Reset();
  }
};

// o_ stays non-null for the object's whole life; the destructor ends the session before freeing
// it.
ComTaskScheduler2::ComTaskScheduler2() : o_(new Objects) {}
ComTaskScheduler2::~ComTaskScheduler2() {
  End();
  delete o_;
}

std::int32_t ComTaskScheduler2::InitializeCom() {
  const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (SUCCEEDED(hr)) com_initialized_ = true;  // S_FALSE too: it must be balanced
  return Hr(hr);
}

// Sets process-wide COM security to packet privacy with impersonation; the HRESULT goes back
// unchanged for the caller to judge.
std::int32_t ComTaskScheduler2::InitializeSecurity() {
  return Hr(::CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY,
                                   RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr));
}

// Fills service, which Connect, GetRootFolder and NewDefinition require.
std::int32_t ComTaskScheduler2::CreateTaskService() {
  return Hr(::CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ITaskService, o_->service.put_void()));
}

std::int32_t ComTaskScheduler2::Connect() {
  if (!o_->service) return kNoObject;
  // Four VT_EMPTY variants, so no server, user, domain or password is named.
  Variant server, user, domain, password;
  return Hr(o_->service->Connect(server.get(), user.get(), domain.get(), password.get()));
}

std::int32_t ComTaskScheduler2::GetRootFolder() {
  if (!o_->service) return kNoObject;
  // A single backslash names the root of the task folder tree.
  return WithBstr("\\", [&](BSTR p) { return o_->service->GetFolder(p, o_->folder.put()); });
}

std::int32_t ComTaskScheduler2::GetTask(std::string_view name) {
  if (!o_->folder) return kNoObject;
  return WithBstr(name, [&](BSTR p) { return o_->folder->GetTask(p, o_->task.put()); });
}

std::int32_t ComTaskScheduler2::DeleteTask(std::string_view name) {
  if (!o_->folder) return kNoObject;
  // Deletes by name from the root folder; the reserved flags argument is 0.
  return WithBstr(name, [&](BSTR p) { return o_->folder->DeleteTask(p, 0); });
}

// Loads the registered task's definition for a repair, while NewDefinition starts a fresh one;
// both fill the same definition slot.
std::int32_t ComTaskScheduler2::GetDefinition() {
  if (!o_->task) return kNoObject;
  return Hr(o_->task->get_Definition(o_->definition.put()));
}

std::int32_t ComTaskScheduler2::NewDefinition() {
  if (!o_->service) return kNoObject;
  return Hr(o_->service->NewTask(0, o_->definition.put()));
}

std::int32_t ComTaskScheduler2::GetSettings() {
  if (!o_->definition) return kNoObject;
  return Hr(o_->definition->get_Settings(o_->settings.put()));
}

std::int32_t ComTaskScheduler2::SetStartWhenAvailable(bool value) {
  if (!o_->settings) return kNoObject;
  // A COM boolean true is VARIANT_TRUE, which is -1, so the bool is mapped rather than cast.
  return Hr(o_->settings->put_StartWhenAvailable(value ? VARIANT_TRUE : VARIANT_FALSE));
}

// These checks keep the adapter's constants equal to the SDK enumerators, so the cast in
// SetCompatibility passes each value through unchanged.
static_assert(kTaskCompatibilityAt == static_cast<std::int32_t>(TASK_COMPATIBILITY_AT));
static_assert(kTaskCompatibilityV1 == static_cast<std::int32_t>(TASK_COMPATIBILITY_V1));
static_assert(kTaskCompatibilityV2 == static_cast<std::int32_t>(TASK_COMPATIBILITY_V2));
static_assert(kTaskCompatibilityV2_1 == static_cast<std::int32_t>(TASK_COMPATIBILITY_V2_1));

std::int32_t ComTaskScheduler2::SetCompatibility(std::int32_t compatibility) {
  if (!o_->settings) return kNoObject;
  return Hr(o_->settings->put_Compatibility(static_cast<TASK_COMPATIBILITY>(compatibility)));
}

std::int32_t ComTaskScheduler2::SetDisallowStartIfOnBatteries(bool value) {
  if (!o_->settings) return kNoObject;
  return Hr(o_->settings->put_DisallowStartIfOnBatteries(value ? VARIANT_TRUE : VARIANT_FALSE));
}

std::int32_t ComTaskScheduler2::SetRunOnlyIfNetworkAvailable(bool value) {
  if (!o_->settings) return kNoObject;
  return Hr(o_->settings->put_RunOnlyIfNetworkAvailable(value ? VARIANT_TRUE : VARIANT_FALSE));
}

std::int32_t ComTaskScheduler2::GetRegistrationInfo() {
  if (!o_->definition) return kNoObject;
  return Hr(o_->definition->get_RegistrationInfo(o_->registration.put()));
}

std::int32_t ComTaskScheduler2::SetAuthor(std::string_view author) {
  if (!o_->registration) return kNoObject;
  return WithBstr(author, [&](BSTR b) { return o_->registration->put_Author(b); });
}

std::int32_t ComTaskScheduler2::SetDescription(std::string_view description) {
  if (!o_->registration) return kNoObject;
  return WithBstr(description, [&](BSTR b) { return o_->registration->put_Description(b); });
}

std::int32_t ComTaskScheduler2::GetTriggers() {
  if (!o_->definition) return kNoObject;
  return Hr(o_->definition->get_Triggers(o_->triggers.put()));
}

std::int32_t ComTaskScheduler2::GetTriggerCount(std::int32_t& count) {
  if (!o_->triggers) return kNoObject;
  LONG n = 0;
  const HRESULT hr = o_->triggers->get_Count(&n);
  // count is written only on success, so after a failed call the caller's value stays as it was.
  if (SUCCEEDED(hr)) count = static_cast<std::int32_t>(n);
  return Hr(hr);
}

std::int32_t ComTaskScheduler2::GetTrigger(std::int32_t index) {
  if (!o_->triggers) return kNoObject;
  return Hr(o_->triggers->get_Item(static_cast<LONG>(index), o_->trigger.put()));
}

// The new trigger replaces and releases whichever trigger was held before.
std::int32_t ComTaskScheduler2::CreateTrigger(std::int32_t type) {
  if (!o_->triggers) return kNoObject;
  return Hr(o_->triggers->Create(static_cast<TASK_TRIGGER_TYPE2>(type), o_->trigger.put()));
}

// Gets the daily-trigger view of the held trigger, which SetDaysInterval needs.
std::int32_t ComTaskScheduler2::QueryDailyTrigger() {
  if (!o_->trigger) return kNoObject;
  return Hr(o_->trigger->QueryInterface(IID_IDailyTrigger, o_->daily.put_void()));
}

std::int32_t ComTaskScheduler2::SetTriggerId(std::string_view id) {
  if (!o_->trigger) return kNoObject;
  return WithBstr(id, [&](BSTR b) { return o_->trigger->put_Id(b); });
}

std::int32_t ComTaskScheduler2::SetStartBoundary(std::string_view boundary) {
  if (!o_->trigger) return kNoObject;
  return WithBstr(boundary, [&](BSTR b) { return o_->trigger->put_StartBoundary(b); });
}

std::int32_t ComTaskScheduler2::SetDaysInterval(std::int16_t days) {
  if (!o_->daily) return kNoObject;
  return Hr(o_->daily->put_DaysInterval(days));
}

// Fills repetition, which the duration and interval setters need.
std::int32_t ComTaskScheduler2::GetRepetition() {
  if (!o_->trigger) return kNoObject;
  return Hr(o_->trigger->get_Repetition(o_->repetition.put()));
}

std::int32_t ComTaskScheduler2::SetRepetitionDuration(std::string_view duration) {
  if (!o_->repetition) return kNoObject;
  return WithBstr(duration, [&](BSTR b) { return o_->repetition->put_Duration(b); });
}

std::int32_t ComTaskScheduler2::SetRepetitionInterval(std::string_view interval) {
  if (!o_->repetition) return kNoObject;
  return WithBstr(interval, [&](BSTR b) { return o_->repetition->put_Interval(b); });
}

std::int32_t ComTaskScheduler2::GetActions() {
  if (!o_->definition) return kNoObject;
  return Hr(o_->definition->get_Actions(o_->actions.put()));
}

std::int32_t ComTaskScheduler2::CreateAction(std::int32_t type) {
  if (!o_->actions) return kNoObject;
  return Hr(o_->actions->Create(static_cast<TASK_ACTION_TYPE>(type), o_->action.put()));
}

// The exec view of the held action is what SetExecPath writes.
std::int32_t ComTaskScheduler2::QueryExecAction() {
  if (!o_->action) return kNoObject;
  return Hr(o_->action->QueryInterface(IID_IExecAction, o_->exec.put_void()));
}

std::int32_t ComTaskScheduler2::SetExecPath(std::string_view path) {
  if (!o_->exec) return kNoObject;
  return WithBstr(path, [&](BSTR b) { return o_->exec->put_Path(b); });
}

// Registers r.name in the root folder with the held definition. The password stays VT_EMPTY and
// the security descriptor is an empty string. Each allocation is checked before the call, so a
// failure reports E_OUTOFMEMORY.
std::int32_t ComTaskScheduler2::Register(const TaskRegistration& r) {
  if (!o_->folder || !o_->definition) return kNoObject;
  Bstr name(r.name);
  Variant user(r.user);
  Variant password;
  Variant sddl(std::string_view{});
  if (!name || !user.ok() || !sddl.ok()) return kOutOfMemory;
  // The registered task handed back is released when the method returns; only the HRESULT is kept.
  Com<IRegisteredTask> registered;
  return Hr(o_->folder->RegisterTaskDefinition(
      name.get(), o_->definition.get(), static_cast<LONG>(r.flags), user.get(), password.get(),
      static_cast<TASK_LOGON_TYPE>(r.logon_type), sddl.get(), registered.put()));
}

// Interfaces are released while COM is still initialised. A second End releases nothing and does
// not uninitialise COM again.
void ComTaskScheduler2::End() {
  o_->ReleaseAll();
  if (com_initialized_) ::CoUninitialize();
  com_initialized_ = false;
}

// The thread's Win32 last error, not the HRESULT of any step.
std::uint32_t ComTaskScheduler2::LastError() { return ::GetLastError(); }

// ---- Task Scheduler 1.0 ----

struct ComTaskScheduler1::Objects {
  Com<ITaskScheduler> scheduler;
  Com<ITask> task;
  Com<ITaskTrigger> trigger;
  Com<IPersistFile> persist;
  // The record as read, so a repair writes back every field it does not change.
  TASK_TRIGGER read{};
  bool have_read = false;

  void ReleaseAll() {
    persist.Reset();
    trigger.Reset();
    task.Reset();
    scheduler.Reset();
    // Clears the saved record, so a SetTriggerRecord after End starts from zeros.
    have_read = false;
  }
};

ComTaskScheduler1::ComTaskScheduler1() : o_(new Objects) {}
ComTaskScheduler1::~ComTaskScheduler1() {
  End();
  delete o_;
}

std::int32_t ComTaskScheduler1::InitializeCom() {
  // A single-threaded apartment for the 1.0 interfaces; any success, S_FALSE included, is balanced
  // in End().
  const HRESULT hr = ::CoInitialize(nullptr);
  if (SUCCEEDED(hr)) com_initialized_ = true;
  return Hr(hr);
}

std::int32_t ComTaskScheduler1::CreateScheduler() {
  return Hr(::CoCreateInstance(CLSID_CTaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ITaskScheduler, o_->scheduler.put_void()));
}

std::int32_t ComTaskScheduler1::Activate(std::string_view name) {
  if (!o_->scheduler) return kNoObject;
  const std::wstring wide = brivo::win::Widen(name);
  // Loads the stored task into task, which every task-level 1.0 step needs.
  return Hr(o_->scheduler->Activate(wide.c_str(), IID_ITask,
                                    reinterpret_cast<IUnknown**>(o_->task.put())));
}

std::int32_t ComTaskScheduler1::Delete(std::string_view name) {
  if (!o_->scheduler) return kNoObject;
  return Hr(o_->scheduler->Delete(brivo::win::Widen(name).c_str()));
}

std::int32_t ComTaskScheduler1::NewWorkItem(std::string_view name) {
  if (!o_->scheduler) return kNoObject;
  const std::wstring wide = brivo::win::Widen(name);
  // Creates a work item that reaches disk only through QueryPersist and Save.
  return Hr(o_->scheduler->NewWorkItem(wide.c_str(), CLSID_CTask, IID_ITask,
                                       reinterpret_cast<IUnknown**>(o_->task.put())));
}

std::int32_t ComTaskScheduler1::SetAccountToLocalSystem() {
  if (!o_->task) return kNoObject;
  // An empty account name with no password selects the local system account.
  return Hr(o_->task->SetAccountInformation(L"", nullptr));
}

std::int32_t ComTaskScheduler1::GetTriggerCount(std::uint16_t& count) {
  if (!o_->task) return kNoObject;
  WORD n = 0;
  const HRESULT hr = o_->task->GetTriggerCount(&n);
  if (SUCCEEDED(hr)) count = n;
  return Hr(hr);
}

std::int32_t ComTaskScheduler1::GetTrigger(std::uint16_t index) {
  if (!o_->task) return kNoObject;
  return Hr(o_->task->GetTrigger(index, o_->trigger.put()));
}

std::int32_t ComTaskScheduler1::CreateTrigger() {
  if (!o_->task) return kNoObject;
  WORD index = 0;
  // The new trigger's index is discarded, and the trigger is held for SetTriggerRecord.
  return Hr(o_->task->CreateTrigger(&index, o_->trigger.put()));
}

std::int32_t ComTaskScheduler1::GetTriggerRecord(TaskTrigger1& r) {
  if (!o_->trigger) return kNoObject;
  TASK_TRIGGER t{};
  // GetTrigger reads the record size from cbTriggerSize, here the 48 bytes asserted above.
  t.cbTriggerSize = sizeof t;
  const HRESULT hr = o_->trigger->GetTrigger(&t);
  if (FAILED(hr)) return Hr(hr);
  // Saved whole, fields TaskTrigger1 lacks included, for SetTriggerRecord to write back.
  o_->read = t;
  o_->have_read = true;
  r.begin_year = t.wBeginYear;
  r.begin_month = t.wBeginMonth;
  r.begin_day = t.wBeginDay;
  r.end_year = t.wEndYear;
  r.end_month = t.wEndMonth;
  r.end_day = t.wEndDay;
  r.start_hour = t.wStartHour;
  r.start_minute = t.wStartMinute;
  r.minutes_duration = t.MinutesDuration;
  r.minutes_interval = t.MinutesInterval;
  r.flags = t.rgFlags;
  r.trigger_type = static_cast<std::int32_t>(t.TriggerType);
  // Only the daily arm of the type union is mapped; the other arms survive through the saved
  // record.
  r.days_interval = t.Type.Daily.DaysInterval;
  return Hr(hr);
}

std::int32_t ComTaskScheduler1::SetTriggerRecord(const TaskTrigger1& r) {
  if (!o_->trigger) return kNoObject;
  TASK_TRIGGER t{};
  // Without a prior read, the fields that TaskTrigger1 does not carry stay zero.
  if (o_->have_read) t = o_->read;
  t.cbTriggerSize = sizeof t;
  t.wBeginYear = r.begin_year;
  t.wBeginMonth = r.begin_month;
  t.wBeginDay = r.begin_day;
  t.wEndYear = r.end_year;
  t.wEndMonth = r.end_month;
  t.wEndDay = r.end_day;
  t.wStartHour = r.start_hour;
  t.wStartMinute = r.start_minute;
  t.MinutesDuration = r.minutes_duration;
  t.MinutesInterval = r.minutes_interval;
  t.rgFlags = r.flags;
  t.TriggerType = static_cast<TASK_TRIGGER_TYPE>(r.trigger_type);
  t.Type.Daily.DaysInterval = r.days_interval;
  // Changes only the in-memory trigger; the stored task changes when Save runs.
  return Hr(o_->trigger->SetTrigger(&t));
}

std::int32_t ComTaskScheduler1::SetCreator(std::string_view creator) {
  if (!o_->task) return kNoObject;
  return Hr(o_->task->SetCreator(brivo::win::Widen(creator).c_str()));
}

std::int32_t ComTaskScheduler1::SetComment(std::string_view comment) {
  if (!o_->task) return kNoObject;
  return Hr(o_->task->SetComment(brivo::win::Widen(comment).c_str()));
}

std::int32_t ComTaskScheduler1::SetApplicationName(std::string_view path) {
  if (!o_->task) return kNoObject;
  return Hr(o_->task->SetApplicationName(brivo::win::Widen(path).c_str()));
}

std::int32_t ComTaskScheduler1::SetFlags(std::uint32_t flags) {
  if (!o_->task) return kNoObject;
  return Hr(o_->task->SetFlags(flags));
}

std::int32_t ComTaskScheduler1::QueryPersist() {
  if (!o_->task) return kNoObject;
  return Hr(o_->task->QueryInterface(IID_IPersistFile, o_->persist.put_void()));
}

std::int32_t ComTaskScheduler1::Save() {
  if (!o_->persist) return kNoObject;
  // A null name with TRUE saves to the file the task was activated from or created for.
  return Hr(o_->persist->Save(nullptr, TRUE));
}

void ComTaskScheduler1::End() {
  o_->ReleaseAll();
  if (com_initialized_) ::CoUninitialize();
  com_initialized_ = false;
}

std::uint32_t ComTaskScheduler1::LastError() { return ::GetLastError(); }

// ---- Random source, generation, operations ----

SystemRandom::~SystemRandom() {
  // Zero means no context was acquired, so an object that never drew releases nothing.
  if (provider_ != 0) ::CryptReleaseContext(static_cast<HCRYPTPROV>(provider_), 0);
}

bool SystemRandom::Draw(std::uint32_t& value) {
  // Ensures the uintptr_t field holds the handle without loss.
  static_assert(sizeof(HCRYPTPROV) == sizeof provider_);
  if (provider_ == 0) {
    HCRYPTPROV provider = 0;
    // Acquired on the first draw only; a failure leaves provider_ zero, so the next draw tries
    // again.
    if (!::CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL,
                                CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) {
      return false;
    }
    provider_ = static_cast<std::uintptr_t>(provider);
  }
  BYTE bytes[4] = {};
  if (!::CryptGenRandom(static_cast<HCRYPTPROV>(provider_), sizeof bytes, bytes)) return false;
  // Little-endian assembly: bytes 01 02 03 04 give 0x04030201.
  value = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
          (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
  return true;
}

bool SystemUsesTaskScheduler2() {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  // A failed version query falls back to the 1.0 adapter.
  if (!::GetVersionExW(&info)) return false;
  return UsesTaskScheduler2(info.dwPlatformId, info.dwMajorVersion);
}

namespace {

std::string TaskDescription() {
  const wchar_t* text = nullptr;
  // Length 0 with a null-length read means the string is not in the program.
  const int n = ::LoadStringW(::GetModuleHandleW(nullptr), brivo::host::kTaskDescriptionStringId,
                              reinterpret_cast<LPWSTR>(&text), 0);
  if (n <= 0 || text == nullptr) return brivo::win::Narrow(brivo::host::kMissingLocalization);
  return brivo::win::Narrow(std::wstring_view(text, static_cast<std::size_t>(n)));
}

void WriteToConsole(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

bool CreateOrUpdateUpdaterTask(const std::wstring& program_path) {
  SystemRandom random;
  // random and the context live only for this call, and each console write is flushed at once.
  const TaskContext context{ProcessLog(), random, WriteToConsole};
  const std::string path = brivo::win::Narrow(program_path);
  const std::string description = TaskDescription();
  // The generation is chosen at run time; each branch's adapter ends its COM session in its
  // destructor when the branch returns.
  if (SystemUsesTaskScheduler2()) {
    ComTaskScheduler2 scheduler;
    return CreateOrUpdateTask2(scheduler, context, path, description);
  }
  ComTaskScheduler1 scheduler;
  return CreateOrUpdateTask1(scheduler, context, path, description);
}

bool DeleteUpdaterTask() {
  if (SystemUsesTaskScheduler2()) {
    ComTaskScheduler2 scheduler;
    // Deletion follows the same choice but takes only the log, since nothing is drawn or printed.
    return DeleteTask2(scheduler, ProcessLog());
  }
  ComTaskScheduler1 scheduler;
  return DeleteTask1(scheduler, ProcessLog());
}

}  // namespace brivo::update::win
