#pragma once

// Qt's event queue passes an object from a worker thread to the UI thread behind locks that
// ThreadSanitizer cannot see, because Qt itself is not built with it. The calls here tell it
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
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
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

/// While it lives, ThreadSanitizer does not check what the calling thread reads and writes. For
/// a worker's call into Qt's event queue: the queue's lock is Qt's and invisible, so the queue's
/// storage, which the UI thread also uses, would look unguarded.
class UncheckedByThreadSanitizer {
public:
    UncheckedByThreadSanitizer()
    {
#ifdef QUILLON_THREAD_SANITIZER
        __tsan_ignore_thread_begin();
#endif
    }
    ~UncheckedByThreadSanitizer()
    {
#ifdef QUILLON_THREAD_SANITIZER
        __tsan_ignore_thread_end();
#endif
    }
    UncheckedByThreadSanitizer(const UncheckedByThreadSanitizer&) = delete;
    UncheckedByThreadSanitizer& operator=(const UncheckedByThreadSanitizer&) = delete;
};

} // namespace quillon
