// Preloaded into the headless Chromium of the page checks and the end-to-end tests
// (LD_PRELOAD, through ZELK_CHROMIUM_PRELOAD): a routing netlink socket cannot be opened, so
// the browser's watcher of the machine's network gives up and takes the machine to be online
// throughout. Otherwise every interface that comes or goes on the host (a network soak's
// namespaces, a container's bridge) is a change of network to Chromium, on which it cancels
// the requests in flight with net::ERR_NETWORK_CHANGED, loopback ones too: a page's stylesheet
// or a call to the test's gateway then never arrives. Every other socket is the C library's.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <linux/netlink.h>
#include <stddef.h>
#include <sys/socket.h>

typedef int (*socket_fn)(int, int, int);

int socket(int domain, int type, int protocol) {
  if (domain == AF_NETLINK && protocol == NETLINK_ROUTE) {
    errno = EAFNOSUPPORT;
    return -1;
  }
  static socket_fn next = NULL;
  socket_fn fn = __atomic_load_n(&next, __ATOMIC_ACQUIRE);
  if (fn == NULL) {
    fn = (socket_fn)dlsym(RTLD_NEXT, "socket");
    if (fn == NULL) {
      errno = ENOSYS;
      return -1;
    }
    __atomic_store_n(&next, fn, __ATOMIC_RELEASE);
  }
  return fn(domain, type, protocol);
}
