/*
 * Imitates the Windows service control manager on a JSON table in the system root folder, shared
 * by its processes. A call checks the rights stored in its handle object and then runs a lambda
 * through ServiceTable::Update, which holds a file lock across reading, changing and writing.
 * Service handles carry just a folded name and their rights, so every call looks the row up afresh
 * and sees what other processes did. Starting and stopping only change the recorded state and
 * write a journal entry. Deletion has two stages: DeleteService marks the row, and the destructor
 * of a service handle's object removes it once the service is stopped.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>

#include "win32/bounded_json.h"
#include "win32/journal.h"
#include "win32/driver_devices.h"
#include "win32/services.h"
#include "win32/system_root.h"
#include "win32/token.h"
#include "win32/wide.h"

namespace fs = std::filesystem;

namespace {

// The services table: {"<lower-case name>": {"name", "display_name", "type", "start_type",
// "error_control", "binary_path", "state", "delete_pending"}}.
class ServiceTable final {
 public:
  ServiceTable() : folder_(platform::SystemRoot::Get().Path()) {}

  // Runs `change` on the table under the file lock and writes the table back when it returns
  // true. A table that cannot be read is treated as empty only when the file is missing.
  DWORD Update(const std::function<DWORD(nlohmann::json&, bool& changed)>& change) const {
    // The lock sits on a file of its own because services.json is replaced by a rename, which
    // would leave a lock on the old file. Each call opens it anew, so flock also excludes other
    // threads of this process. For the same reason `change` must not call Update or release the
    // last reference to a ServiceObject: the inner call would wait forever.
    const int lock = open((folder_ / "services.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0) return platform::ErrorFromErrno(errno);
    flock(lock, LOCK_EX);
    nlohmann::json table = nlohmann::json::object();
    DWORD result = ERROR_SUCCESS;
    if (std::ifstream in(folder_ / "services.json"); in) {
      table = platform::bounded_json::TryParse(std::string(std::istreambuf_iterator<char>(in), {}));
      if (!table.is_object()) result = ERROR_BADDB;  // never overwrite a damaged table
    }
    bool changed = false;
    // `change` is skipped when loading failed, and an error it returns prevents the write even if
    // it has set `changed`.
    if (result == ERROR_SUCCESS) result = change(table, changed);
    if (result == ERROR_SUCCESS && changed) result = Write(table);
    // Closing the descriptor releases the lock, so this has to stay after the write.
    close(lock);
    return result;
  }

 private:
  DWORD Write(const nlohmann::json& table) const {
    // The temporary file lies in the same folder so that the rename can replace the table in one
    // step; a reader finds either the old or the new table whole.
    const fs::path temp = folder_ / ("services.json.tmp" + std::to_string(getpid()));
    {
      // The inner block ends the stream's life, which flushes and closes the file before it is
      // renamed.
      std::ofstream out(temp, std::ios::trunc);
      out << table.dump(2);
      if (!out) return ERROR_WRITE_FAULT;
    }
    std::error_code ec;
    fs::rename(temp, folder_ / "services.json", ec);
    return ec ? ERROR_WRITE_FAULT : ERROR_SUCCESS;
  }

  fs::path folder_;
};

// Folding makes "MyDrv" and "mydrv" the same row; the spelling given at creation is kept in the
// row's "name".
std::string Key(std::wstring_view name) { return platform::WideToUtf8(platform::FoldCase(name)); }

class ManagerObject final : public platform::HandleObject {
 public:
  explicit ManagerObject(DWORD access) : access(access) {}
  const DWORD access;
};

class ServiceObject final : public platform::HandleObject {
 public:
  ServiceObject(std::string key, DWORD access) : key(std::move(key)), access(access) {}
  // A service marked for deletion leaves the table once stopped and a handle to it is closed.
  ~ServiceObject() override {
    // The row is looked up again under the lock because another handle or process may have removed
    // or changed it. With several handles open, the first one released after the stop removes the
    // row, and calls through the others then report that the service does not exist.
    ServiceTable().Update([this](nlohmann::json& table, bool& changed) {
      const auto it = table.find(key);
      if (it != table.end() && it->value("delete_pending", false) && it->value("state", SERVICE_STOPPED) == SERVICE_STOPPED) {
        table.erase(it);
        changed = true;
      }
      return ERROR_SUCCESS;
    });
  }
  const std::string key;
  const DWORD access;
};

SC_HANDLE ToScHandle(HANDLE handle) { return reinterpret_cast<SC_HANDLE>(handle); }

// The object behind an SC handle when it is of kind T and was opened with the `needed` rights.
template <typename T>
std::shared_ptr<T> ObjectFor(SC_HANDLE handle, DWORD needed) {
  auto object = platform::LookupHandleAs<T>(reinterpret_cast<HANDLE>(handle));
  // Every needed bit must be there: a handle opened with start and query rights (0x10 | 0x4) fails
  // a request for stop (0x20).
  if (object && (object->access & needed) != needed) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return object;
}

std::shared_ptr<ServiceObject> ServiceFor(SC_HANDLE handle, DWORD needed) { return ObjectFor<ServiceObject>(handle, needed); }

std::shared_ptr<ManagerObject> ManagerFor(SC_HANDLE handle, DWORD needed) { return ObjectFor<ManagerObject>(handle, needed); }

// The last error is set on success too, so a stale code from an earlier call does not survive.
BOOL Finish(DWORD result) {
  SetLastError(result);
  return result == ERROR_SUCCESS ? TRUE : FALSE;
}

void FillStatus(const nlohmann::json& row, LPSERVICE_STATUS status) {
  *status = SERVICE_STATUS{};
  // A row without these fields counts as a stopped kernel driver.
  status->dwServiceType = row.value("type", SERVICE_KERNEL_DRIVER);
  status->dwCurrentState = row.value("state", SERVICE_STOPPED);
  // Stop is offered only while the service runs; the remaining status fields stay zero.
  status->dwControlsAccepted = status->dwCurrentState == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
}

// Host file of a service binary: "\??\C:\x.sys", "C:\x.sys", or relative to the Windows folder
// ("System32\drivers\x.sys").
std::optional<fs::path> BinaryHostPath(std::wstring path) {
  if (path.rfind(L"\\??\\", 0) == 0) path.erase(0, 4);
  // Only the text between the quotes is kept, so arguments behind a quoted path are dropped.
  // Without a closing quote the count becomes huge and substr takes the rest of the string.
  if (path.size() > 1 && path.front() == L'"') path = path.substr(1, path.find(L'"', 1) - 1);
  // Without a drive letter in front the path is relative, so "System32\drivers\x.sys" is placed
  // below the Windows folder.
  if (path.size() < 2 || path[1] != L':') path = platform::SystemRoot::Get().KnownFolder("Windows") + L"\\" + path;
  return platform::HostPath(path);
}

}  // namespace

SC_HANDLE OpenSCManagerW(LPCWSTR machine_name, LPCWSTR database_name, DWORD desired_access) {
  // Only the local machine and the default database exist here; both are chosen by null or an
  // empty string.
  if ((machine_name && *machine_name) || (database_name && *database_name)) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  // Elevation is checked once, when the manager is opened with the create right; CreateServiceW
  // then relies on that right in the handle.
  if ((desired_access & SC_MANAGER_CREATE_SERVICE) && !platform::CurrentProcessElevated()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return ToScHandle(platform::RegisterHandle(std::make_shared<ManagerObject>(desired_access)));
}

// The unnamed parameters (load order group, tag, dependencies, account and password) are accepted
// and ignored.
SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR service_name, LPCWSTR display_name, DWORD desired_access,
                         DWORD service_type, DWORD start_type, DWORD error_control, LPCWSTR binary_path_name,
                         LPCWSTR, LPDWORD, LPCWSTR, LPCWSTR, LPCWSTR) {
  if (!ManagerFor(manager, SC_MANAGER_CREATE_SERVICE)) return nullptr;
  if (!service_name || !*service_name || !binary_path_name || !*binary_path_name) {
    SetLastError(!service_name || !*service_name ? ERROR_INVALID_NAME : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string key = Key(service_name);
  const DWORD result = ServiceTable().Update([&](nlohmann::json& table, bool& changed) -> DWORD {
    // A row marked for deletion still occupies its name, so the service cannot be created again
    // until that row has gone.
    if (const auto it = table.find(key); it != table.end()) {
      return it->value("delete_pending", false) ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS;
    }
    // A new service is stopped whatever its start type, and its binary is not looked for until
    // StartServiceW.
    table[key] = {{"name", platform::WideToUtf8(service_name)},
                  {"display_name", platform::WideToUtf8(display_name ? display_name : service_name)},
                  {"type", service_type},
                  {"start_type", start_type},
                  {"error_control", error_control},
                  {"binary_path", platform::WideToUtf8(binary_path_name)},
                  {"state", SERVICE_STOPPED},
                  {"delete_pending", false}};
    changed = true;
    return ERROR_SUCCESS;
  });
  if (result != ERROR_SUCCESS) {
    SetLastError(result);
    return nullptr;
  }
  return ToScHandle(platform::RegisterHandle(std::make_shared<ServiceObject>(key, desired_access)));
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR service_name, DWORD desired_access) {
  if (!ManagerFor(manager, SC_MANAGER_CONNECT)) return nullptr;
  if (!service_name || !*service_name) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  const std::string key = Key(service_name);
  // `changed` is left alone, so the table is read under the lock but not written back.
  const DWORD result = ServiceTable().Update([&](nlohmann::json& table, bool&) -> DWORD {
    const auto it = table.find(key);
    if (it == table.end()) return ERROR_SERVICE_DOES_NOT_EXIST;
    return it->value("delete_pending", false) ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SUCCESS;
  });
  if (result != ERROR_SUCCESS) {
    SetLastError(result);
    return nullptr;
  }
  return ToScHandle(platform::RegisterHandle(std::make_shared<ServiceObject>(key, desired_access)));
}

BOOL StartServiceW(SC_HANDLE handle, DWORD, LPCWSTR*) {
  const auto service = ServiceFor(handle, SERVICE_START);
  if (!service) return FALSE;
  return Finish(ServiceTable().Update([&](nlohmann::json& table, bool& changed) -> DWORD {
    const auto it = table.find(service->key);
    if (it == table.end()) return ERROR_SERVICE_DOES_NOT_EXIST;
    auto& row = *it;
    // The order of these checks decides which error is reported: a disabled service marked for
    // deletion reports the deletion.
    if (row.value("delete_pending", false)) return ERROR_SERVICE_MARKED_FOR_DELETE;
    if (row.value("start_type", SERVICE_DEMAND_START) == SERVICE_DISABLED) return ERROR_SERVICE_DISABLED;
    if (row.value("state", SERVICE_STOPPED) != SERVICE_STOPPED) return ERROR_SERVICE_ALREADY_RUNNING;
    const auto binary = BinaryHostPath(platform::Utf8ToWide(row.value("binary_path", "")));
    std::error_code ec;
    // The error_code overload makes a failed file query count as a missing file instead of
    // throwing.
    if (!binary || !fs::is_regular_file(*binary, ec)) return ERROR_FILE_NOT_FOUND;
    row["state"] = SERVICE_RUNNING;
    changed = true;
    // The entry is made while the table is still locked, so starts and stops of different
    // processes cannot interleave here.
    platform::journal::Record("service_started", {{"name", row.value("name", "")}, {"binary_path", row.value("binary_path", "")}});
    return ERROR_SUCCESS;
  }));
}

BOOL ControlService(SC_HANDLE handle, DWORD control, LPSERVICE_STATUS status) {
  if (!status) return Finish(ERROR_INVALID_PARAMETER);
  // The right depends on the control. An unsupported control is first checked against the
  // interrogate right, so a handle without it reports denied access and not an invalid control.
  const auto service = ServiceFor(handle, control == SERVICE_CONTROL_STOP ? SERVICE_STOP : SERVICE_INTERROGATE);
  if (!service) return FALSE;
  if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_INTERROGATE) return Finish(ERROR_INVALID_SERVICE_CONTROL);
  return Finish(ServiceTable().Update([&](nlohmann::json& table, bool& changed) -> DWORD {
    const auto it = table.find(service->key);
    if (it == table.end()) return ERROR_SERVICE_DOES_NOT_EXIST;
    auto& row = *it;
    if (row.value("state", SERVICE_STOPPED) != SERVICE_RUNNING) {
      // The status is filled even though the call fails, so the caller can see the state that made
      // the service inactive.
      FillStatus(row, status);
      return ERROR_SERVICE_NOT_ACTIVE;
    }
    if (control == SERVICE_CONTROL_STOP) {
      // The service stops at once with no pending state, and since the status is filled
      // afterwards, it already shows SERVICE_STOPPED with no controls accepted.
      row["state"] = SERVICE_STOPPED;
      changed = true;
      platform::journal::Record("service_stopped", {{"name", row.value("name", "")}});
    }
    FillStatus(row, status);
    return ERROR_SUCCESS;
  }));
}

BOOL DeleteService(SC_HANDLE handle) {
  const auto service = ServiceFor(handle, SERVICE_DELETE);
  if (!service) return FALSE;
  return Finish(ServiceTable().Update([&](nlohmann::json& table, bool& changed) -> DWORD {
    const auto it = table.find(service->key);
    if (it == table.end()) return ERROR_SERVICE_DOES_NOT_EXIST;
    // Marking keeps the row usable through open handles: it can still be queried and stopped, but
    // not started or opened again. Even a stopped service stays listed until a handle to it is
    // released.
    if (it->value("delete_pending", false)) return ERROR_SERVICE_MARKED_FOR_DELETE;
    (*it)["delete_pending"] = true;
    changed = true;
    return ERROR_SUCCESS;
  }));
}

BOOL QueryServiceStatus(SC_HANDLE handle, LPSERVICE_STATUS status) {
  if (!status) return Finish(ERROR_INVALID_PARAMETER);
  const auto service = ServiceFor(handle, SERVICE_QUERY_STATUS);
  if (!service) return FALSE;
  return Finish(ServiceTable().Update([&](nlohmann::json& table, bool&) -> DWORD {
    const auto it = table.find(service->key);
    if (it == table.end()) return ERROR_SERVICE_DOES_NOT_EXIST;
    // A service marked for deletion can still be queried, as only a missing row is an error.
    FillStatus(*it, status);
    return ERROR_SUCCESS;
  }));
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
  const HANDLE raw = reinterpret_cast<HANDLE>(handle);
  // Testing for both kinds keeps other handles, such as files, from being closed through this
  // call. The references taken by the lookups end with the condition, so they do not delay the
  // object's destruction.
  if (!platform::LookupHandleAs<ServiceObject>(raw) && !platform::LookupHandleAs<ManagerObject>(raw)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(raw);
}

namespace platform::services {

bool DriverRunning(std::wstring_view binary_file_name) {
  bool running = false;
  // The result of Update is ignored, so a table that cannot be read means that no driver is
  // running.
  ServiceTable().Update([&](nlohmann::json& table, bool&) -> DWORD {
    for (const auto& [key, row] : table.items()) {
      const std::wstring binary = platform::Utf8ToWide(row.value("binary_path", ""));
      // Only the last path component is compared: for "C:\x.sys" the last separator is at 2, so
      // the name starts at 3. A path without a separator is used whole.
      const std::wstring name = binary.substr(binary.find_last_of(L"\\/") == std::wstring::npos ? 0 : binary.find_last_of(L"\\/") + 1);
      if (row.value("state", SERVICE_STOPPED) == SERVICE_RUNNING && Key(name) == Key(binary_file_name)) running = true;
    }
    return ERROR_SUCCESS;
  });
  return running;
}

}  // namespace platform::services
