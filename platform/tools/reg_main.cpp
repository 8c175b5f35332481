// reg.exe: query, add and delete keys and values of the system root's registry with the
// syntax and output of the Windows tool. Exit code 0 on success, 1 on any failure.
#include <fmt/format.h>
#include <fmt/xchar.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

#include "reg_data.h"
#include "win32/system_root.h"
#include "win32/wide.h"

namespace {

// The parsed command line. An empty value name is not the same as no value: the empty string
// selects the key's default value, while nullopt means the command is about the key itself.
struct Arguments {
  std::wstring command;
  std::wstring key;
  std::optional<std::wstring> value;  // /v name, or "" for /ve
  bool all_values = false;            // /va
  bool recursive = false;             // /s (query)
  std::optional<std::wstring> type;   // /t
  std::optional<std::wstring> data;   // /d
  std::wstring separator;             // /s (add)
  bool force = false;                 // /f
};

// root_name holds the long form whatever spelling was typed, so output looks the same for HKLM and
// HKEY_LOCAL_MACHINE. An empty sub_key means the root itself.
struct KeyPath {
  HKEY root;
  std::wstring root_name;
  std::wstring sub_key;
  std::wstring Full() const { return sub_key.empty() ? root_name : root_name + L"\\" + sub_key; }
};

void Print(const std::wstring& text) { std::fputs(platform::WideToUtf8(text).c_str(), stdout); }

// Returns the exit code, so callers can report and leave in one return statement.
int Fail(const std::wstring& message) {
  std::fputs(platform::WideToUtf8(L"ERROR: " + message + L"\n").c_str(), stderr);
  return 1;
}

int FailStatus(LSTATUS status) {
  if (status == ERROR_FILE_NOT_FOUND) return Fail(L"The system was unable to find the specified registry key or value.");
  if (status == ERROR_ACCESS_DENIED) return Fail(L"Access is denied.");
  if (status == ERROR_REGISTRY_IO_FAILED) {
    return Fail(L"The registry file " + platform::Utf8ToWide(platform::SystemRoot::Get().RegistryFile().string()) +
                L" cannot be read or written (error 1016).");
  }
  return Fail(fmt::format(L"The operation failed with error {}.", status));
}

constexpr wchar_t kUsage[] =
    L"usage: REG QUERY KeyName [/v ValueName | /ve] [/s]\n"
    L"       REG ADD KeyName [/v ValueName | /ve] [/t Type] [/s Separator] [/d Data] [/f]\n"
    L"       REG DELETE KeyName [/v ValueName | /ve | /va] [/f]\n"
    L"  KeyName  ROOT\\SubKey, ROOT one of HKLM, HKCU, HKCR (or HKEY_LOCAL_MACHINE, ...)\n"
    L"  Type     REG_SZ (default), REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD, REG_QWORD, REG_BINARY, REG_NONE\n"
    L"The registry is that of the system root named by PLATFORM_ROOT.\n";

int FailWithUsage(const std::wstring& message) {
  std::fputs(platform::WideToUtf8(L"ERROR: " + message + L"\n" + kUsage).c_str(), stderr);
  return 1;
}

// Looks at every argument, so "/?" shows the help even where it stands as the data of /d.
bool AsksForHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "/?" || std::string(argv[i]) == "-?") return true;
  return false;
}

std::optional<KeyPath> ParseKey(const std::wstring& text) {
  const std::size_t slash = text.find(L'\\');
  // Without a backslash slash is npos, and substr takes the whole text as the root.
  const std::wstring root = platform::UpperCase(text.substr(0, slash));
  std::wstring sub = slash == std::wstring::npos ? L"" : text.substr(slash + 1);
  while (!sub.empty() && sub.back() == L'\\') sub.pop_back();
  if (root == L"HKLM" || root == L"HKEY_LOCAL_MACHINE") return KeyPath{HKEY_LOCAL_MACHINE, L"HKEY_LOCAL_MACHINE", sub};
  if (root == L"HKCU" || root == L"HKEY_CURRENT_USER") return KeyPath{HKEY_CURRENT_USER, L"HKEY_CURRENT_USER", sub};
  if (root == L"HKCR" || root == L"HKEY_CLASSES_ROOT") return KeyPath{HKEY_CLASSES_ROOT, L"HKEY_CLASSES_ROOT", sub};
  return std::nullopt;
}

// Expects the command and the key first, then options in any order; a repeated option overwrites
// the earlier one. An unknown option or a missing argument gives nullopt. The command name is not
// checked here but in main.
std::optional<Arguments> ParseArguments(int argc, char** argv) {
  if (argc < 3) return std::nullopt;
  Arguments args;
  args.command = platform::UpperCase(platform::Utf8ToWide(argv[1]));
  args.key = platform::Utf8ToWide(argv[2]);
  for (int i = 3; i < argc; ++i) {
    const std::wstring option = platform::UpperCase(platform::Utf8ToWide(argv[i]));
    // Takes the following argument as it stands, even if it starts with a slash, and moves i past
    // it so that the loop does not read it as an option.
    auto next = [&]() -> std::optional<std::wstring> {
      if (i + 1 >= argc) return std::nullopt;
      return platform::Utf8ToWide(argv[++i]);
    };
    if (option == L"/V") {
      // This tests whether an argument was there, not whether it has text: /v "" passes and means
      // the same as /ve.
      if (!(args.value = next())) return std::nullopt;
    } else if (option == L"/VE") {
      args.value = L"";
    } else if (option == L"/VA") {
      args.all_values = true;
    } else if (option == L"/T") {
      if (!(args.type = next())) return std::nullopt;
    } else if (option == L"/D") {
      if (!(args.data = next())) return std::nullopt;
    } else if (option == L"/S") {
      // /s takes an argument for ADD and none for the other commands, so the command has to be
      // known before the options are read.
      if (args.command == L"ADD") {
        auto separator = next();
        if (!separator) return std::nullopt;
        args.separator = *separator;
      } else {
        args.recursive = true;
      }
    } else if (option == L"/F") {
      args.force = true;
    } else if (option != L"/REG:64" && option != L"/REG:32") {
      return std::nullopt;
    }
  }
  return args;
}

// End of input and an empty line count as no, so a script that feeds no answer needs /f. Only the
// first character is examined.
bool Confirm(const std::wstring& question) {
  Print(question + L" (Yes/No)? ");
  // The prompt has no newline, so a line-buffered stdout could hold it back while the program
  // waits for the answer.
  std::fflush(stdout);
  std::string answer;
  if (!std::getline(std::cin, answer) || answer.empty()) return false;
  return answer[0] == 'y' || answer[0] == 'Y';
}

// Owns an opened key.
class Key final {
 public:
  Key() = default;
  ~Key() {
    if (handle_) RegCloseKey(handle_);
  }
  // A copy would close the same handle a second time.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  // Open or Create is to succeed at most once per object: a second success would overwrite handle_
  // without closing the first key.
  LSTATUS Open(HKEY parent, const std::wstring& sub_key, REGSAM access) {
    return RegOpenKeyExW(parent, sub_key.c_str(), 0, access, &handle_);
  }
  // Opens the key if it exists already; the caller is not told which of the two happened.
  LSTATUS Create(HKEY parent, const std::wstring& sub_key, REGSAM access) {
    return RegCreateKeyExW(parent, sub_key.c_str(), 0, nullptr, 0, access, nullptr, &handle_, nullptr);
  }
  HKEY get() const { return handle_; }

 private:
  HKEY handle_ = nullptr;
};

struct Value {
  std::wstring name;
  DWORD type = 0;
  std::string data;
};

// Copies all values out before returning, so callers may delete values while walking the result
// without shifting the enumeration indexes.
std::vector<Value> ReadValues(HKEY key) {
  std::vector<Value> values;
  std::wstring name_buffer(16384, L'\0');  // room for the longest value name
  for (DWORD index = 0;; ++index) {
    // Reset on each round, because the call replaces the buffer's capacity with the length of the
    // name it found.
    DWORD name_length = static_cast<DWORD>(name_buffer.size());
    DWORD type = 0, size = 0;
    // The end of the list and a real error both stop the loop here, so a caller gets what was read
    // so far and no status.
    if (RegEnumValueW(key, index, name_buffer.data(), &name_length, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
      break;
    std::wstring name(name_buffer.data(), name_length);
    std::string data(size, '\0');
    // The enumeration gave only the size; this second call fetches the bytes. A value that can no
    // longer be read, for instance because it has grown since, is left out.
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS)
      continue;
    // The call updates size to the bytes it wrote, which may be fewer than were reserved.
    data.resize(size);
    values.push_back({std::move(name), type, std::move(data)});
  }
  return values;
}

// Like ReadValues, a snapshot: DeleteTree removes the children while it walks the names.
std::vector<std::wstring> ReadSubKeys(HKEY key) {
  std::vector<std::wstring> names;
  for (DWORD index = 0;; ++index) {
    // Key names have at most 255 characters, which leaves one for the NUL.
    std::wstring name(256, L'\0');
    DWORD length = static_cast<DWORD>(name.size());
    if (RegEnumKeyExW(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.push_back(name.substr(0, length));
  }
  return names;
}

void PrintValue(const Value& value) {
  Print(fmt::format(L"    {}    {}    {}\n", value.name.empty() ? L"(Default)" : value.name,
                    reg_tool::TypeName(value.type), reg_tool::FormatData(value.type, value.data)));
}

// Prints the key's path and values, then its sub keys: just their paths, or with recursive their
// whole trees. A child that cannot be opened is skipped. One handle stays open per level of depth.
void PrintTree(HKEY key, const std::wstring& path, bool recursive) {
  Print(path + L"\n");
  for (const auto& value : ReadValues(key)) PrintValue(value);
  Print(L"\n");
  for (const auto& name : ReadSubKeys(key)) {
    if (!recursive) {
      Print(path + L"\\" + name + L"\n");
      continue;
    }
    Key child;
    if (child.Open(key, name, KEY_READ) == ERROR_SUCCESS) PrintTree(child.get(), path + L"\\" + name, true);
  }
}

int Query(const Arguments& args, const KeyPath& path) {
  Key key;
  if (const LSTATUS status = key.Open(path.root, path.sub_key, KEY_READ); status != ERROR_SUCCESS) return FailStatus(status);
  Print(L"\n");
  if (!args.value) {
    PrintTree(key.get(), path.Full(), args.recursive);
    return 0;
  }
  // The name is matched without regard to case, and the output shows the spelling the registry
  // holds.
  for (const auto& value : ReadValues(key.get())) {
    if (!platform::EqualsNoCase(value.name, *args.value)) continue;
    Print(path.Full() + L"\n");
    PrintValue(value);
    Print(L"\n");
    return 0;
  }
  return FailStatus(ERROR_FILE_NOT_FOUND);
}

// The type is checked before Create, so a misspelled type leaves the registry untouched.
int Add(const Arguments& args, const KeyPath& path) {
  const auto type = reg_tool::ParseType(args.type.value_or(L"REG_SZ"));
  // args.type is set here: the REG_SZ default parses, so only a type that was given can fail.
  if (!type) return FailWithUsage(L"Invalid type " + *args.type + L".");
  Key key;
  LSTATUS status = key.Create(path.root, path.sub_key, KEY_READ | KEY_WRITE);
  if (status != ERROR_SUCCESS) return FailStatus(status);
  // Without /v or /ve the command ends with the key created, and status still holds the success of
  // Create.
  if (args.value) {
    // A missing /d acts as empty text: REG_SZ stores a lone NUL, REG_DWORD zero and REG_BINARY no
    // bytes.
    const auto data = reg_tool::ParseData(*type, args.data.value_or(L""), args.separator);
    if (!data) return Fail(L"Invalid value data for the given type.");
    DWORD existing_type = 0;
    // With no data buffer and no size the call just tells whether the value is there.
    const bool exists =
        RegQueryValueExW(key.get(), args.value->c_str(), nullptr, &existing_type, nullptr, nullptr) == ERROR_SUCCESS;
    if (exists && !args.force && !Confirm(L"Value " + (args.value->empty() ? L"(Default)" : *args.value) + L" exists, overwrite")) {
      Print(L"The operation was cancelled by the user.\n");
      // Declining is not a failure, so the exit code is 0.
      return 0;
    }
    status = RegSetValueExW(key.get(), args.value->c_str(), 0, *type, reinterpret_cast<const BYTE*>(data->data()),
                            static_cast<DWORD>(data->size()));
  }
  if (status != ERROR_SUCCESS) return FailStatus(status);
  Print(L"The operation completed successfully.\n");
  return 0;
}

// Works depth first, because RegDeleteKeyW refuses a key that still has sub keys. The first
// failure stops it, and what was deleted by then stays deleted.
LSTATUS DeleteTree(HKEY parent, const std::wstring& sub_key) {
  {
    // The inner block closes this handle before the key itself is deleted below.
    Key key;
    if (const LSTATUS status = key.Open(parent, sub_key, KEY_READ | KEY_WRITE); status != ERROR_SUCCESS) return status;
    for (const auto& child : ReadSubKeys(key.get()))
      if (const LSTATUS status = DeleteTree(key.get(), child); status != ERROR_SUCCESS) return status;
  }
  return RegDeleteKeyW(parent, sub_key.c_str());
}

int Delete(const Arguments& args, const KeyPath& path) {
  const bool values_only = args.value || args.all_values;
  // A root cannot be deleted as a key, but values directly under it can.
  if (!values_only && path.sub_key.empty()) return Fail(L"Invalid key name.");
  if (!args.force) {
    const std::wstring question = !values_only ? L"Permanently delete the registry key " + path.Full()
                                  : args.all_values ? L"Delete all values under the registry key " + path.Full()
                                                    : L"Delete the registry value " + (args.value->empty() ? L"(Default)" : *args.value);
    if (!Confirm(question)) {
      Print(L"The operation was cancelled by the user.\n");
      return 0;
    }
  }
  LSTATUS status;
  if (!values_only) {
    status = DeleteTree(path.root, path.sub_key);
  } else {
    Key key;
    status = key.Open(path.root, path.sub_key, KEY_READ | KEY_WRITE);
    // With both /v and /va the named value goes first, and if that fails the others are kept.
    if (status == ERROR_SUCCESS && args.value) status = RegDeleteValueW(key.get(), args.value->c_str());
    if (status == ERROR_SUCCESS && args.all_values)
      for (const auto& value : ReadValues(key.get()))
        if ((status = RegDeleteValueW(key.get(), value.name.c_str())) != ERROR_SUCCESS) break;
  }
  if (status != ERROR_SUCCESS) return FailStatus(status);
  Print(L"The operation completed successfully.\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to come before ParseArguments, which rejects a bare "reg /?" for having no key.
  if (AsksForHelp(argc, argv)) {
    Print(kUsage);
    return 0;
  }
  const auto args = ParseArguments(argc, argv);
  if (!args || (args->command != L"QUERY" && args->command != L"ADD" && args->command != L"DELETE")) return FailWithUsage(L"Invalid syntax.");
  const auto path = ParseKey(args->key);
  if (!path) return FailWithUsage(L"Invalid key name " + args->key + L".");
  if (args->command == L"QUERY") return Query(*args, *path);
  if (args->command == L"ADD") return Add(*args, *path);
  // The check above leaves DELETE as the one command that gets here.
  return Delete(*args, *path);
}
