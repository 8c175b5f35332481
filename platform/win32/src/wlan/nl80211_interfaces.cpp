/*
 * Lists the host's wireless interfaces by asking the kernel's nl80211 family over generic netlink.
 * Nl80211Interfaces sends one dump request, and libnl passes each valid reply to AddInterface,
 * which appends to the caller's list. No value means the family could not be reached; an empty
 * list means nothing was gathered after that.
 */
#include "nl80211_interfaces.h"

#include <linux/nl80211.h>
#include <netlink/genl/ctrl.h>
#include <netlink/genl/genl.h>
#include <netlink/netlink.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <memory>

namespace platform::wlan {
namespace {

struct SocketDeleter {
  void operator()(nl_sock* socket) const { nl_socket_free(socket); }
};
struct MessageDeleter {
  void operator()(nl_msg* message) const { nlmsg_free(message); }
};

// Returning NL_SKIP passes over one message and lets the dump continue.
int AddInterface(nl_msg* message, void* argument) {
  auto* list = static_cast<std::vector<HostInterface>*>(argument);
  auto* header = static_cast<genlmsghdr*>(nlmsg_data(nlmsg_hdr(message)));
  // Indexed by attribute type, hence the extra slot; an attribute the kernel did not send stays
  // null.
  nlattr* attributes[NL80211_ATTR_MAX + 1] = {};
  if (nla_parse(attributes, NL80211_ATTR_MAX, genlmsg_attrdata(header, 0), genlmsg_attrlen(header, 0), nullptr) < 0)
    return NL_SKIP;
  // An entry needs an index, and the list stops growing at 64.
  if (!attributes[NL80211_ATTR_IFINDEX] || list->size() >= 64) return NL_SKIP;
  HostInterface item;
  item.index = static_cast<int>(nla_get_u32(attributes[NL80211_ATTR_IFINDEX]));
  if (attributes[NL80211_ATTR_IFNAME]) item.name = nla_get_string(attributes[NL80211_ATTR_IFNAME]);
  item.station = attributes[NL80211_ATTR_IFTYPE] && nla_get_u32(attributes[NL80211_ATTR_IFTYPE]) == NL80211_IFTYPE_STATION;
  // An SSID is at most 32 raw bytes without a terminator, so its length comes from the attribute.
  if (const nlattr* ssid = attributes[NL80211_ATTR_SSID]; ssid && nla_len(ssid) <= 32)
    item.ssid = std::string(static_cast<const char*>(nla_data(ssid)), static_cast<std::size_t>(nla_len(ssid)));
  list->push_back(std::move(item));
  return NL_OK;
}

}  // namespace

std::optional<std::vector<HostInterface>> Nl80211Interfaces() {
  std::unique_ptr<nl_sock, SocketDeleter> socket(nl_socket_alloc());
  if (!socket || genl_connect(socket.get()) < 0) return std::nullopt;
  const timeval limit{2, 0};  // the kernel answers at once; never wait longer than this
  // Set after connecting, because the descriptor does not exist before.
  setsockopt(nl_socket_get_fd(socket.get()), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const int family = genl_ctrl_resolve(socket.get(), "nl80211");
  if (family < 0) return std::nullopt;
  std::unique_ptr<nl_msg, MessageDeleter> message(nlmsg_alloc());
  if (!message || !genlmsg_put(message.get(), NL_AUTO_PORT, NL_AUTO_SEQ, family, 0, NLM_F_DUMP, NL80211_CMD_GET_INTERFACE, 0))
    return std::vector<HostInterface>{};
  std::vector<HostInterface> list;
  // libnl keeps the bare pointer, so `list` must stay in place until receiving is over.
  nl_socket_modify_cb(socket.get(), NL_CB_VALID, NL_CB_CUSTOM, AddInterface, &list);
  if (nl_send_auto(socket.get(), message.get()) < 0) return std::vector<HostInterface>{};
  // A timeout or error here does not discard the interfaces already received.
  nl_recvmsgs_default(socket.get());
  return list;
}

}  // namespace platform::wlan
