#pragma once

// Qt's event queue passes an object from a worker thread to the UI thread behind locks that
// ThreadSanitizer cannot see, because Qt itself is not built with it. These two calls tell it
// about that hand-over; in every other build they are nothing.

#if defined(__SANITIZE_THREAD__)
#define QUILLON_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUILLON_THREAD_SANITIZER 1
#endif
#endif

#ifdef QUILLON_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace quillon {

/// Called by the sending thread once it has finished writing object, just before posting it.
inline void MarkHandedOver([[maybe_unused]] void* object)
{
#ifdef QUILLON_THREAD_SANITIZER
    __tsan_release(object);
#endif
}

/// Called by the receiving thread before it reads or destroys object.
inline void MarkTakenOver([[maybe_unused]] void* object)
{
#ifdef QUILLON_THREAD_SANITIZER
    __tsan_acquire(object);
#endif
}

} // namespace quillon
