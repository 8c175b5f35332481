// The WMI locator, a connected namespace, the query enumerator and the class objects.
#include <cctype>
#include <string>
#include <vector>

#include "wbemidl.h"
#include "win32/com_object.h"
#include "win32/wide.h"
#include "wmi_classes.h"
#include "wql_query.h"

const CLSID CLSID_WbemLocator = {0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
const IID IID_IWbemLocator = {0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
const IID IID_IWbemServices = {0x9556DC99, 0x828C, 0x11CF, {0xA3, 0x7E, 0x00, 0xAA, 0x00, 0x32, 0x40, 0xC7}};
const IID IID_IEnumWbemClassObject = {0x027947E1, 0xD731, 0x11CE, {0xA3, 0x57, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
const IID IID_IWbemClassObject = {0xDC12A681, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};

namespace {

using nlohmann::json;

using platform::com::SingleInterfaceObject;

// Null becomes an empty string, so an absent query language ends as an unsupported one instead of
// a null access.
std::string Narrow(const wchar_t* text) { return text ? platform::WideToUtf8(text) : std::string(); }

// The language name is matched without regard to case. The casts keep toupper within its allowed
// range, as it must not be given a negative char.
bool IsWql(const std::string& language) {
  return language.size() == 3 && std::toupper(static_cast<unsigned char>(language[0])) == 'W' &&
         std::toupper(static_cast<unsigned char>(language[1])) == 'Q' &&
         std::toupper(static_cast<unsigned char>(language[2])) == 'L';
}

// One result row. It holds its own JSON object, so it stays usable after the enumerator or the
// namespace has been released.
class ClassObject final : public SingleInterfaceObject<IWbemClassObject, IID_IWbemClassObject> {
 public:
  explicit ClassObject(json properties) : properties_(std::move(properties)) {}

  // Looks a property up by case-blind name and converts it to a VARIANT. Value, type and flavour
  // are each optional outputs. A name the row lacks is an error, while a property that is present
  // but null succeeds with VT_NULL.
  HRESULT Get(LPCWSTR name, LONG, VARIANT* value, CIMTYPE* type, LONG* flavor) override {
    if (!name) return WBEM_E_INVALID_PARAMETER;
    const auto property = platform::wmi::Property(properties_, Narrow(name));
    if (!property) return WBEM_E_NOT_FOUND;
    if (flavor) *flavor = 0;
    if (type) *type = CimType(*property);
    if (!value) return WBEM_S_NO_ERROR;
    // Only sets the variant to empty and does not free what it held, so a caller reusing one must
    // clear it first.
    VariantInit(value);
    if (property->is_string()) {
      value->vt = VT_BSTR;
      // The string now belongs to the caller's variant and is freed with VariantClear.
      value->bstrVal = SysAllocString(platform::Utf8ToWide(property->get<std::string>()).c_str());
    } else if (property->is_boolean()) {
      value->vt = VT_BOOL;
      value->boolVal = property->get<bool>() ? VARIANT_TRUE : VARIANT_FALSE;
    } else if (property->is_number_integer()) {
      value->vt = VT_I4;
      value->lVal = static_cast<LONG>(property->get<std::int64_t>());
    } else {
      value->vt = VT_NULL;
    }
    return WBEM_S_NO_ERROR;
  }

 private:
  static CIMTYPE CimType(const json& value) {
    if (value.is_boolean()) return CIM_BOOLEAN;
    if (value.is_number_integer()) return CIM_SINT32;
    // Null values land here too: such a property has the type CIM_STRING together with the value
    // VT_NULL.
    return CIM_STRING;
  }

  json properties_;
};

// Walks a list of rows fixed when the query ran. The position only moves forward and is kept
// between calls.
class ObjectEnumerator final : public SingleInterfaceObject<IEnumWbemClassObject, IID_IEnumWbemClassObject> {
 public:
  explicit ObjectEnumerator(std::vector<json> objects) : objects_(std::move(objects)) {}

  // The timeout is ignored because the rows are already in memory. With three rows and a count of
  // 2, the first call returns two and WBEM_S_NO_ERROR, the second one and WBEM_S_FALSE, the third
  // none and WBEM_S_FALSE.
  HRESULT Next(LONG, ULONG count, IWbemClassObject** objects, ULONG* returned) override {
    if (!objects || !returned) return WBEM_E_INVALID_PARAMETER;
    *returned = 0;
    while (*returned < count && next_ < objects_.size()) {
      platform::com::CreateObject<ClassObject>(IID_IWbemClassObject, reinterpret_cast<void**>(&objects[*returned]),
                                               objects_[next_++]);
      ++*returned;
    }
    return *returned == count ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
  }

 private:
  std::vector<json> objects_;
  std::size_t next_ = 0;
};

class Services final : public SingleInterfaceObject<IWbemServices, IID_IWbemServices> {
 public:
  explicit Services(std::string name_space) : name_space_(std::move(name_space)) {}

  // Runs a query to its end: checks the language, parses the text, fetches the class's objects,
  // trims them to the selected properties and gives them to an enumerator. The result pointer is
  // cleared early, so later failures leave it null.
  HRESULT ExecQuery(const BSTR language, const BSTR query, LONG, IWbemContext*, IEnumWbemClassObject** result) override {
    if (!result || !query) return WBEM_E_INVALID_PARAMETER;
    *result = nullptr;
    if (!IsWql(Narrow(language))) return WBEM_E_INVALID_QUERY_TYPE;
    const auto parsed = platform::wmi::ParseWql(Narrow(query));
    if (!parsed) return WBEM_E_INVALID_QUERY;
    auto found = platform::wmi::QueryClass(name_space_, parsed->class_name);
    if (found.lookup != platform::wmi::Lookup::kFound) return WBEM_E_INVALID_CLASS;
    // An empty property list leaves the rows whole.
    if (!parsed->properties.empty()) {
      for (auto& object : found.objects) {
        json selected = json::object();
        for (const auto& name : parsed->properties) {
          auto value = platform::wmi::Property(object, name);
          // The row takes the spelling used in the query, and a property the class lacks is stored
          // as null. Get on it then yields VT_NULL and not WBEM_E_NOT_FOUND.
          selected[name] = value.value_or(json());
        }
        object = std::move(selected);
      }
    }
    return platform::com::CreateObject<ObjectEnumerator>(IID_IEnumWbemClassObject, reinterpret_cast<void**>(result),
                                                        std::move(found.objects));
  }

 private:
  std::string name_space_;
};

// The entry point: turns a namespace path into a Services object. User, password, locale and
// authority are not looked at.
class Locator final : public SingleInterfaceObject<IWbemLocator, IID_IWbemLocator> {
 public:
  HRESULT ConnectServer(const BSTR resource, const BSTR, const BSTR, const BSTR, LONG, const BSTR, IWbemContext*,
                        IWbemServices** services) override {
    if (!services || !resource) return WBEM_E_INVALID_PARAMETER;
    *services = nullptr;
    std::string name_space = Narrow(resource);
    // The four characters of the local prefix go, so "\\.\ROOT\CIMV2" and "ROOT\CIMV2" name the
    // same namespace.
    if (name_space.rfind("\\\\.\\", 0) == 0) name_space.erase(0, 4);  // the local machine
    if (!platform::wmi::NamespaceExists(name_space)) return WBEM_E_INVALID_NAMESPACE;
    return platform::com::CreateObject<Services>(IID_IWbemServices, reinterpret_cast<void**>(services), name_space);
  }
};

// The variable exists for its initializer, which runs during static initialization and makes the
// locator available to class creation by its CLSID.
const bool kLocatorRegistered = platform::com::RegisterClass(
    CLSID_WbemLocator, [](REFIID riid, void** object) { return platform::com::CreateObject<Locator>(riid, object); });

}  // namespace
