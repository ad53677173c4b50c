/*
 * Backs each adapter method with one Task Scheduler COM call on an interface obtained by an
 * earlier call. Those interfaces are kept as ComPtrs in the Objects struct, and each HRESULT is
 * returned as a plain integer. A method whose needed interface was never obtained returns
 * E_POINTER without calling anything. Strings cross between UTF-8 and UTF-16, and
 * scheduler-allocated strings are freed by small holders. End releases the interfaces and calls
 * CoUninitialize only if this reader's own CoInitializeEx succeeded; the destructor calls End
 * again.
 */
#include "tools/status/win/task_readers_win.h"

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <wrl/client.h>
// The scheduler GUIDs are defined here rather than taken from import libraries.
#include <initguid.h>
#include <mstask.h>
#include <taskschd.h>

#include "shared/win32/utf.h"

namespace brivo::status::win {
namespace {

using Microsoft::WRL::ComPtr;

// Returned when a call comes before the object it needs has been obtained.
constexpr std::int32_t kPointer = static_cast<std::int32_t>(E_POINTER);

std::int32_t Hr(HRESULT hr) { return static_cast<std::int32_t>(hr); }

// A string the scheduler allocated with CoTaskMemAlloc, freed on every path.
struct TaskMemText {
  LPWSTR text = nullptr;
  // CoTaskMemFree accepts null, so a failed getter leaves nothing to free.
  ~TaskMemText() { ::CoTaskMemFree(text); }
};

// A BSTR, freed on every path.
struct Bstr {
  BSTR text = nullptr;
  // An empty view leaves text null, which BSTR conventions treat as an empty string.
  explicit Bstr(std::string_view utf8 = {}) {
    if (utf8.empty()) return;
    const std::wstring wide = brivo::win::Widen(utf8);
    // The length is passed explicitly, so the copy is bounded by the wide string's size rather
    // than by a terminator.
    text = ::SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  }
  ~Bstr() { ::SysFreeString(text); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
};

// A null string from the scheduler becomes "".
std::string Text(const wchar_t* text) { return text ? brivo::win::Narrow(text) : std::string(); }

}  // namespace

struct ComTaskReader1::Objects {
  ComPtr<ITaskScheduler> scheduler;
  ComPtr<ITask> task;
};

ComTaskReader1::ComTaskReader1() : o_(std::make_unique<Objects>()) {}

// A second End after the Session's End does nothing, because the pointers are already reset and
// com_initialized_ is false.
ComTaskReader1::~ComTaskReader1() { End(); }

std::int32_t ComTaskReader1::InitializeCom() {
  const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // S_FALSE (already initialised in the same mode) also succeeds and needs its own CoUninitialize.
  // A changed-mode failure leaves the flag false, so End does not uninitialise.
  com_initialized_ = SUCCEEDED(hr);
  return Hr(hr);
}

std::int32_t ComTaskReader1::CreateScheduler() {
  // ReleaseAndGetAddressOf drops any earlier scheduler, so a repeated call does not leak it.
  return Hr(::CoCreateInstance(CLSID_CTaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ITaskScheduler,
                               reinterpret_cast<void**>(o_->scheduler.ReleaseAndGetAddressOf())));
}

std::int32_t ComTaskReader1::Activate(std::string_view name) {
  if (!o_->scheduler) return kPointer;
  const std::wstring wide = brivo::win::Widen(name);
  return Hr(o_->scheduler->Activate(
      wide.c_str(), IID_ITask, reinterpret_cast<IUnknown**>(o_->task.ReleaseAndGetAddressOf())));
}

std::int32_t ComTaskReader1::GetApplicationName(std::string& path) {
  if (!o_->task) return kPointer;
  TaskMemText text;
  const HRESULT hr = o_->task->GetApplicationName(&text.text);
  // On failure, path is left as the caller passed it.
  if (SUCCEEDED(hr)) path = Text(text.text);
  return Hr(hr);
}

std::int32_t ComTaskReader1::GetParameters(std::string& parameters) {
  if (!o_->task) return kPointer;
  TaskMemText text;
  const HRESULT hr = o_->task->GetParameters(&text.text);
  if (SUCCEEDED(hr)) parameters = Text(text.text);
  return Hr(hr);
}

std::int32_t ComTaskReader1::GetFlags(std::uint32_t& flags) {
  if (!o_->task) return kPointer;
  DWORD value = 0;
  const HRESULT hr = o_->task->GetFlags(&value);
  if (SUCCEEDED(hr)) flags = value;
  return Hr(hr);
}

// The interfaces are released before CoUninitialize, while COM is still initialised.
void ComTaskReader1::End() {
  o_->task.Reset();
  o_->scheduler.Reset();
  if (com_initialized_) ::CoUninitialize();
  com_initialized_ = false;
}

struct ComTaskReader2::Objects {
  ComPtr<ITaskService> service;
  ComPtr<ITaskFolder> folder;
  ComPtr<IRegisteredTask> task;
  ComPtr<ITaskDefinition> definition;
  ComPtr<IActionCollection> actions;
  ComPtr<IAction> action;
  ComPtr<IExecAction> exec;
};

ComTaskReader2::ComTaskReader2() : o_(std::make_unique<Objects>()) {}

ComTaskReader2::~ComTaskReader2() { End(); }

std::int32_t ComTaskReader2::InitializeCom() {
  const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  com_initialized_ = SUCCEEDED(hr);
  return Hr(hr);
}

std::int32_t ComTaskReader2::CreateTaskService() {
  return Hr(::CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                               reinterpret_cast<void**>(o_->service.ReleaseAndGetAddressOf())));
}

std::int32_t ComTaskReader2::Connect() {
  if (!o_->service) return kPointer;
  // VariantInit makes the variant VT_EMPTY, and the same empty value is passed for all four
  // arguments.
  VARIANT empty;
  ::VariantInit(&empty);
  return Hr(o_->service->Connect(empty, empty, empty, empty));
}

std::int32_t ComTaskReader2::GetRootFolder() {
  if (!o_->service) return kPointer;
  // The escaped literal is a single backslash.
  Bstr root("\\");
  return Hr(o_->service->GetFolder(root.text, o_->folder.ReleaseAndGetAddressOf()));
}

std::int32_t ComTaskReader2::GetTask(std::string_view name) {
  if (!o_->folder) return kPointer;
  // The name is looked up inside the root folder obtained just before.
  Bstr path(name);
  return Hr(o_->folder->GetTask(path.text, o_->task.ReleaseAndGetAddressOf()));
}

std::int32_t ComTaskReader2::GetEnabled(bool& enabled) {
  if (!o_->task) return kPointer;
  VARIANT_BOOL value = VARIANT_TRUE;
  const HRESULT hr = o_->task->get_Enabled(&value);
  // Any value other than VARIANT_FALSE counts as enabled.
  if (SUCCEEDED(hr)) enabled = value != VARIANT_FALSE;
  return Hr(hr);
}

std::int32_t ComTaskReader2::GetDefinition() {
  if (!o_->task) return kPointer;
  return Hr(o_->task->get_Definition(o_->definition.ReleaseAndGetAddressOf()));
}

std::int32_t ComTaskReader2::GetActions() {
  if (!o_->definition) return kPointer;
  return Hr(o_->definition->get_Actions(o_->actions.ReleaseAndGetAddressOf()));
}

std::int32_t ComTaskReader2::GetAction(std::int32_t index) {
  if (!o_->actions) return kPointer;
  // The caller's 1-based index is passed straight to the collection.
  return Hr(o_->actions->get_Item(index, o_->action.ReleaseAndGetAddressOf()));
}

std::int32_t ComTaskReader2::QueryExecAction() {
  if (!o_->action) return kPointer;
  // Fails when the action is some other kind than an exec action, and then exec stays null.
  return Hr(o_->action->QueryInterface(
      IID_IExecAction, reinterpret_cast<void**>(o_->exec.ReleaseAndGetAddressOf())));
}

std::int32_t ComTaskReader2::GetExecPath(std::string& path) {
  if (!o_->exec) return kPointer;
  // Starts null for the getter to fill, and Bstr's destructor frees what was returned.
  Bstr text;
  const HRESULT hr = o_->exec->get_Path(&text.text);
  if (SUCCEEDED(hr)) path = Text(text.text);
  return Hr(hr);
}

std::int32_t ComTaskReader2::GetExecArguments(std::string& arguments) {
  if (!o_->exec) return kPointer;
  Bstr text;
  const HRESULT hr = o_->exec->get_Arguments(&text.text);
  if (SUCCEEDED(hr)) arguments = Text(text.text);
  return Hr(hr);
}

// Released in the reverse of the order the interfaces are obtained, from exec action back to
// service.
void ComTaskReader2::End() {
  o_->exec.Reset();
  o_->action.Reset();
  o_->actions.Reset();
  o_->definition.Reset();
  o_->task.Reset();
  o_->folder.Reset();
  o_->service.Reset();
  if (com_initialized_) ::CoUninitialize();
  com_initialized_ = false;
}

}  // namespace brivo::status::win
