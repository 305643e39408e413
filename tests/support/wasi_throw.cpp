// wasi_throw.cpp - for the tests built for WASI only. The C++ library there has no
// exceptions, but GoogleTest's build turns them on for itself, so its library calls the
// two functions below where it would throw: only on a failure it was asked to throw for,
// which these tests never ask. A throw ends the run, as it would under -fno-exceptions.
#include <cstddef>
#include <cstdlib>
#include <typeinfo>

extern "C" void *__cxa_allocate_exception(size_t size);
extern "C" [[noreturn]] void __cxa_throw(void *thrown, std::type_info *type,
                                         void (*destroy)(void *));

extern "C" void *__cxa_allocate_exception(size_t) {
    abort();
}

extern "C" void __cxa_throw(void *, std::type_info *, void (*)(void *)) {
    abort();
}
