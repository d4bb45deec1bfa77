// libnbd, loaded when the first NBD handle is made rather than by the loader at every start
// (libnbd brings a dozen libraries of its own). Defines the libnbd calls the NBD backend makes,
// each passing on to the library's own; without the library, nbd_create fails and
// nbd_get_error says why.
#include <dlfcn.h>
#include <libnbd.h>

#include <cerrno>
#include <string>

namespace {

// The libnbd calls the program makes, each resolved when the library is loaded.
#define PIVLORN_NBD_CALLS(X) \
  X(nbd_aio_command_completed) \
  X(nbd_aio_connect_socket) \
  X(nbd_aio_connect_uri) \
  X(nbd_aio_flush) \
  X(nbd_aio_is_connecting) \
  X(nbd_aio_is_ready) \
  X(nbd_aio_pread) \
  X(nbd_aio_pwrite) \
  X(nbd_can_flush) \
  X(nbd_close) \
  X(nbd_create) \
  X(nbd_get_errno) \
  X(nbd_get_error) \
  X(nbd_get_size) \
  X(nbd_is_read_only) \
  X(nbd_poll)

struct Library {
  bool tried = false;
  void* handle = nullptr;
  std::string error;
#define PIVLORN_NBD_CALL(name) decltype(&::name) name = nullptr;
  PIVLORN_NBD_CALLS(PIVLORN_NBD_CALL)
#undef PIVLORN_NBD_CALL
};

Library& Instance() {
  static Library library;
  return library;
}

// The library with every call resolved, or null (its error says why).
Library* Loaded() {
  Library& l = Instance();
  if (!l.tried) {
    l.tried = true;
    l.handle = dlopen("libnbd.so.0", RTLD_NOW | RTLD_LOCAL);
    bool complete = l.handle != nullptr;
#define PIVLORN_NBD_CALL(name)                                                          \
  if (complete) {                                                                       \
    l.name = reinterpret_cast<decltype(&::name)>(dlsym(l.handle, #name));               \
    complete = l.name != nullptr;                                                       \
  }
    PIVLORN_NBD_CALLS(PIVLORN_NBD_CALL)
#undef PIVLORN_NBD_CALL
    if (!complete) {
      const char* why = dlerror();
      l.error = std::string("libnbd cannot be loaded") + (why != nullptr ? std::string(": ") + why : "");
      if (l.handle != nullptr) dlclose(l.handle);
      l.handle = nullptr;
    }
  }
  return l.handle != nullptr ? &l : nullptr;
}

}  // namespace

// Without a handle nothing but these three is ever called.
struct nbd_handle* nbd_create(void) {
  Library* l = Loaded();
  return l != nullptr ? l->nbd_create() : nullptr;
}
const char* nbd_get_error(void) {
  Library* l = Loaded();
  return l != nullptr ? l->nbd_get_error() : Instance().error.c_str();
}
int nbd_get_errno(void) {
  Library* l = Loaded();
  return l != nullptr ? l->nbd_get_errno() : ENOSYS;
}

void nbd_close(struct nbd_handle* h) {
  if (h != nullptr) Loaded()->nbd_close(h);
}
int nbd_aio_command_completed(struct nbd_handle* h, uint64_t cookie) {
  return Loaded()->nbd_aio_command_completed(h, cookie);
}
int nbd_aio_connect_socket(struct nbd_handle* h, int sock) { return Loaded()->nbd_aio_connect_socket(h, sock); }
int nbd_aio_connect_uri(struct nbd_handle* h, const char* uri) { return Loaded()->nbd_aio_connect_uri(h, uri); }
int64_t nbd_aio_flush(struct nbd_handle* h, nbd_completion_callback completion, uint32_t flags) {
  return Loaded()->nbd_aio_flush(h, completion, flags);
}
int nbd_aio_is_connecting(struct nbd_handle* h) { return Loaded()->nbd_aio_is_connecting(h); }
int nbd_aio_is_ready(struct nbd_handle* h) { return Loaded()->nbd_aio_is_ready(h); }
int64_t nbd_aio_pread(struct nbd_handle* h, void* buf, size_t count, uint64_t offset,
                      nbd_completion_callback completion, uint32_t flags) {
  return Loaded()->nbd_aio_pread(h, buf, count, offset, completion, flags);
}
int64_t nbd_aio_pwrite(struct nbd_handle* h, const void* buf, size_t count, uint64_t offset,
                       nbd_completion_callback completion, uint32_t flags) {
  return Loaded()->nbd_aio_pwrite(h, buf, count, offset, completion, flags);
}
int nbd_can_flush(struct nbd_handle* h) { return Loaded()->nbd_can_flush(h); }
int64_t nbd_get_size(struct nbd_handle* h) { return Loaded()->nbd_get_size(h); }
int nbd_is_read_only(struct nbd_handle* h) { return Loaded()->nbd_is_read_only(h); }
int nbd_poll(struct nbd_handle* h, int timeout) { return Loaded()->nbd_poll(h, timeout); }
