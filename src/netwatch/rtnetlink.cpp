// The kernel seen through rtnetlink. Replies are copied out of the receive buffer field by
// field (memcpy) rather than cast in place: the layout is the kernel's, the alignment checks
// are the sanitizer's, and neither has to be trusted.

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "netwatch/net_kernel.h"

namespace solvarine {
namespace {

using bytes = std::span<const uint8_t>;

// The groups that announce what can move a connection's path. Routing rules are among them:
// a tunnel that takes over with a rule alone (a policy route to a table it filled earlier)
// sends no route message at the moment it takes over.
constexpr unsigned kGroups[] = {RTNLGRP_LINK,       RTNLGRP_IPV4_IFADDR, RTNLGRP_IPV6_IFADDR,
                                RTNLGRP_IPV4_ROUTE, RTNLGRP_IPV6_ROUTE,  RTNLGRP_IPV4_RULE,
                                RTNLGRP_IPV6_RULE};

// Room for the largest part of a dump the kernel sends (it sizes them after the reader's
// buffer, up to 32 KiB).
constexpr size_t kReplyBytes = 64 * 1024;
// Announcements are read only to be counted; a cut one is still consumed whole.
constexpr size_t kAnnouncementBytes = 8 * 1024;
// A burst that outruns the listener (a container host starting many interfaces) overflows the
// queue and costs a conservative signal; the kernel caps the request at net.core.rmem_max.
constexpr int kAnnouncementQueueBytes = 1 << 20;

std::string errnoText(int e) {
  std::string s = std::strerror(e);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// The kernel answers a lookup that meets a blackhole or prohibit route with these errors.
std::string lookupFailure(int e) {
  if (e == EINVAL) return "blackhole route";
  if (e == EACCES) return "prohibited route";
  return errnoText(e);
}

Error netlinkError(std::string_view what, int e) {
  return Error(absl::StrCat("netlink ", std::string(what), ": ", errnoText(e)));
}

class descriptor {
 public:
  explicit descriptor(int fd = -1) : fd_(fd) {}
  descriptor(descriptor&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  descriptor& operator=(descriptor&&) = delete;
  ~descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

template <class T>
T readAs(bytes b) {
  T t{};
  std::memcpy(&t, b.data(), std::min(sizeof t, b.size()));
  return t;
}

// Calls each(type, payload) for every attribute; stops at the first malformed one.
void forEachAttribute(bytes b, const std::function<void(uint16_t, bytes)>& each) {
  while (b.size() >= sizeof(rtattr)) {
    const auto a = readAs<rtattr>(b);
    if (a.rta_len < sizeof(rtattr) || a.rta_len > b.size()) return;
    each(a.rta_type & NLA_TYPE_MASK, b.subspan(RTA_LENGTH(0), a.rta_len - RTA_LENGTH(0)));
    const size_t next = RTA_ALIGN(a.rta_len);
    if (next >= b.size()) return;
    b = b.subspan(next);
  }
}

// A string attribute, without its terminating NUL.
std::string text(bytes b) {
  const auto* s = reinterpret_cast<const char*>(b.data());
  return std::string(s, strnlen(s, b.size()));
}

// The attributes after a fixed header of type T.
template <class T>
bytes attributesAfter(bytes payload) {
  const size_t start = NLMSG_ALIGN(sizeof(T));
  return payload.size() > start ? payload.subspan(start) : bytes{};
}

// One request: a header, a fixed part and attributes, laid out as the kernel reads them.
class request {
 public:
  request(uint16_t type, uint16_t flags) {
    nlmsghdr h{};
    h.nlmsg_type = type;
    h.nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | flags);
    append(&h, sizeof h);
  }
  template <class T>
  void body(const T& fixed) {
    append(&fixed, sizeof fixed);
  }
  void attribute(uint16_t type, const void* data, size_t size) {
    rtattr a{};
    a.rta_type = type;
    a.rta_len = static_cast<uint16_t>(RTA_LENGTH(size));
    append(&a, sizeof a);
    append(data, size);
  }
  // The finished bytes, with this sequence number.
  bytes finish(uint32_t seq) {
    nlmsghdr h = readAs<nlmsghdr>(bytes(buf_.data(), size_));
    h.nlmsg_len = static_cast<uint32_t>(size_);
    h.nlmsg_seq = seq;
    std::memcpy(buf_.data(), &h, sizeof h);
    return bytes(buf_.data(), size_);
  }

 private:
  void append(const void* data, size_t size) {
    std::memcpy(buf_.data() + size_, data, size);
    size_ = NLMSG_ALIGN(size_ + size);
  }
  std::array<uint8_t, 128> buf_{};
  size_t size_ = 0;
};

Result<descriptor> openSocket(int flags) {
  descriptor fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | flags, NETLINK_ROUTE));
  if (fd.get() < 0) return fail(netlinkError("socket", errno));
  sockaddr_nl self{};
  self.nl_family = AF_NETLINK;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0) {
    return fail(netlinkError("bind", errno));
  }
  return fd;
}

class rtnetlinkKernel final : public netKernel {
 public:
  rtnetlinkKernel(descriptor events, descriptor queries)
      : events_(std::move(events)), queries_(std::move(queries)), reply_(kReplyBytes) {}

  int announcements() const override { return events_.get(); }

  drained drain() override {
    drained d;
    std::array<uint8_t, kAnnouncementBytes> buf;
    for (;;) {
      sockaddr_nl from{};
      socklen_t fromSize = sizeof from;
      ssize_t n = ::recvfrom(events_.get(), buf.data(), buf.size(), MSG_DONTWAIT | MSG_TRUNC,
                             reinterpret_cast<sockaddr*>(&from), &fromSize);
      if (n >= 0) {
        if (from.nl_pid == 0) ++d.messages;  // the kernel's own; anything else is no news
        continue;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return d;
      if (errno == ENOBUFS) {
        d.lost = true;
        continue;
      }
      d.broken = true;
      return d;
    }
  }

  Result<std::vector<netAddress>> addresses() override {
    std::vector<netAddress> out;
    auto done = dump(RTM_GETADDR, [&](request& r) { r.body(ifaddrmsg{}); }, [&](uint16_t type, bytes m) {
      if (type != RTM_NEWADDR || m.size() < sizeof(ifaddrmsg)) return;
      const auto head = readAs<ifaddrmsg>(m);
      uint32_t flags = head.ifa_flags;
      std::optional<ipAddress> local, address;
      forEachAttribute(attributesAfter<ifaddrmsg>(m), [&](uint16_t t, bytes v) {
        if (t == IFA_LOCAL) local = ipAddressFromBytes(head.ifa_family, v.data(), v.size());
        if (t == IFA_ADDRESS) address = ipAddressFromBytes(head.ifa_family, v.data(), v.size());
        if (t == IFA_FLAGS && v.size() >= 4) flags = readAs<uint32_t>(v);
      });
      // On a point-to-point link IFA_ADDRESS is the peer and IFA_LOCAL ours; elsewhere the
      // kernel sends only IFA_ADDRESS, or both the same.
      std::optional<ipAddress> ip = local ? local : address;
      if (!ip) return;
      out.push_back({.ip = *ip, .ifindex = static_cast<int>(head.ifa_index),
                     .usable = (flags & IFA_F_DADFAILED) == 0});
    });
    if (!done) return fail(done.error());
    return out;
  }

  Result<std::vector<netLink>> links() override {
    std::vector<netLink> out;
    auto done = dump(
        RTM_GETLINK,
        [](request& r) {
          r.body(ifinfomsg{});
          // Counters are most of a link message and of no use here.
          const uint32_t mask = RTEXT_FILTER_SKIP_STATS;
          r.attribute(IFLA_EXT_MASK, &mask, sizeof mask);
        },
        [&](uint16_t type, bytes m) {
          if (type != RTM_NEWLINK || m.size() < sizeof(ifinfomsg)) return;
          const auto head = readAs<ifinfomsg>(m);
          netLink link;
          link.index = head.ifi_index;
          link.up = (head.ifi_flags & IFF_UP) != 0 && (head.ifi_flags & IFF_RUNNING) != 0;
          forEachAttribute(attributesAfter<ifinfomsg>(m), [&](uint16_t t, bytes v) {
            if (t == IFLA_IFNAME) link.name = text(v);
          });
          out.push_back(std::move(link));
        });
    if (!done) return fail(done.error());
    return out;
  }

  Result<netRoute> route(const ipAddress& to) override {
    const size_t size = to.family == AF_INET ? 4 : 16;
    request r(RTM_GETROUTE, 0);
    rtmsg head{};
    head.rtm_family = static_cast<uint8_t>(to.family);
    head.rtm_dst_len = static_cast<uint8_t>(size * 8);
    r.body(head);
    r.attribute(RTA_DST, to.bytes.data(), size);
    netRoute out;
    bool answered = false;
    auto status = exchange(r, false, [&](uint16_t type, bytes m) {
      if (type != RTM_NEWROUTE || m.size() < sizeof(rtmsg)) return;
      answered = true;
      const auto reply = readAs<rtmsg>(m);
      out = routeFrom(reply, attributesAfter<rtmsg>(m));
    });
    if (!status) return fail(status.error());
    if (*status != 0) return netRoute::unreachable(lookupFailure(*status));
    if (!answered) return fail("netlink: no route reply");
    return out;
  }

 private:
  static netRoute routeFrom(const rtmsg& head, bytes attributes) {
    netRoute out;
    switch (head.rtm_type) {
      case RTN_BLACKHOLE: return netRoute::unreachable("blackhole route");
      case RTN_UNREACHABLE: return netRoute::unreachable("unreachable route");
      case RTN_PROHIBIT: return netRoute::unreachable("prohibited route");
      case RTN_THROW: return netRoute::unreachable("throw route");
      default: break;
    }
    out.reachable = true;
    forEachAttribute(attributes, [&](uint16_t t, bytes v) {
      if (t == RTA_OIF && v.size() >= 4) out.ifindex = static_cast<int>(readAs<uint32_t>(v));
      if (t == RTA_PREFSRC) {
        if (auto ip = ipAddressFromBytes(head.rtm_family, v.data(), v.size())) out.source = *ip;
      }
      if (t == RTA_GATEWAY) {
        if (auto ip = ipAddressFromBytes(head.rtm_family, v.data(), v.size())) out.gateway = *ip;
      }
      if (t == RTA_VIA && v.size() > sizeof(uint16_t)) {  // an IPv4 route through an IPv6 router
        const auto family = readAs<uint16_t>(v);
        if (auto ip = ipAddressFromBytes(family, v.data() + 2, v.size() - 2)) out.gateway = *ip;
      }
    });
    return out;
  }

  // A dump of every entry, read again when a change cut through it (the kernel marks such a
  // dump, and a list half before and half after a change could show an address as gone). A
  // kernel that never holds still for five dumps counts as unreadable.
  Status dump(uint16_t type, const std::function<void(request&)>& build,
              const std::function<void(uint16_t, bytes)>& each) {
    for (int attempt = 0;; ++attempt) {
      request r(type, NLM_F_DUMP);
      build(r);
      interrupted_ = false;
      auto status = exchange(r, true, each);
      if (!status) return fail(status.error());
      if (*status != 0) return fail(netlinkError("dump", *status));
      if (!interrupted_) return {};
      if (attempt == 4) return fail("netlink dump: interrupted by changes");
    }
  }

  // Sends `r` and gives every reply message of its sequence to `each`: until the kernel says
  // done for a dump, the first one otherwise. The value is the error the kernel answered (0:
  // none); an error result means the kernel could not be asked at all.
  Result<int> exchange(request& r, bool dump, const std::function<void(uint16_t, bytes)>& each) {
    discardStale();
    const uint32_t seq = ++seq_;
    const bytes out = r.finish(seq);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(queries_.get(), out.data(), out.size(), 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) < 0) {
      return fail(netlinkError("send", errno));
    }
    for (;;) {
      ssize_t n = ::recv(queries_.get(), reply_.data(), reply_.size(), MSG_TRUNC);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(netlinkError("receive", errno == EAGAIN ? ETIMEDOUT : errno));
      if (static_cast<size_t>(n) > reply_.size()) return fail("netlink receive: reply cut");
      bytes data(reply_.data(), static_cast<size_t>(n));
      while (data.size() >= sizeof(nlmsghdr)) {
        const auto h = readAs<nlmsghdr>(data);
        if (h.nlmsg_len < sizeof(nlmsghdr) || h.nlmsg_len > data.size()) break;
        bytes payload = data.subspan(NLMSG_HDRLEN, h.nlmsg_len - NLMSG_HDRLEN);
        const size_t next = std::min<size_t>(NLMSG_ALIGN(h.nlmsg_len), data.size());
        data = data.subspan(next);
        if (h.nlmsg_seq != seq) continue;  // the end of an earlier exchange cut short
        if (h.nlmsg_flags & NLM_F_DUMP_INTR) interrupted_ = true;
        // Both carry a negative errno; a dump that failed halfway says so in its last message.
        const bool last = h.nlmsg_type == NLMSG_ERROR || h.nlmsg_type == NLMSG_DONE;
        if (last && payload.size() >= sizeof(int)) return -readAs<int>(payload);
        if (last) return h.nlmsg_type == NLMSG_ERROR ? EPROTO : 0;
        each(h.nlmsg_type, payload);
        if (!dump) return 0;
      }
    }
  }

  // Whatever an earlier exchange left unread (it failed halfway through a dump) would answer
  // the next one; it is read away first.
  void discardStale() {
    while (::recv(queries_.get(), reply_.data(), reply_.size(), MSG_DONTWAIT) > 0) {
    }
  }

  descriptor events_;
  descriptor queries_;
  std::vector<uint8_t> reply_;
  uint32_t seq_ = 0;
  bool interrupted_ = false;
};

}  // namespace

Result<std::unique_ptr<netKernel>> openRtnetlink() {
  auto events = openSocket(SOCK_NONBLOCK);
  if (!events) return fail(events.error());
  const int queue = kAnnouncementQueueBytes;
  (void)::setsockopt(events->get(), SOL_SOCKET, SO_RCVBUF, &queue, sizeof queue);
  for (unsigned group : kGroups) {
    if (::setsockopt(events->get(), SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
      return fail(netlinkError("subscribe", errno));
    }
  }
  auto queries = openSocket(0);
  if (!queries) return fail(queries.error());
  // The kernel answers at once; a bound keeps a surprise from holding the watcher's lock.
  const timeval patience{.tv_sec = 2, .tv_usec = 0};
  (void)::setsockopt(queries->get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  (void)::setsockopt(queries->get(), SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
  return std::make_unique<rtnetlinkKernel>(std::move(*events), std::move(*queries));
}

}  // namespace solvarine
