#pragma once
// Lock rules the compiler checks: clang's thread-safety analysis reads these
// attributes (-Wthread-safety, turned into errors for the server and common
// libraries under clang); under g++ they expand to nothing.
//   CAPABILITY          a lock type
//   SCOPED_CAPABILITY   a guard that holds a lock for a scope
//   GUARDED_BY(m)       a member read and written only with m held
//   PT_GUARDED_BY(m)    the data behind a pointer member, likewise
//   REQUIRES(m)         a function called with m held
//   ACQUIRE / RELEASE   a function that takes / lets go of a lock
//   TRY_ACQUIRE(b, m)   a function that took the lock when it returned b
//   EXCLUDES(m)         a function called without m (it takes m itself)
//   NO_THREAD_SAFETY_ANALYSIS  a function the analysis cannot follow; say why
#if defined(__clang__)
#define FELDRUND_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define FELDRUND_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) FELDRUND_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY FELDRUND_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) FELDRUND_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) FELDRUND_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) FELDRUND_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) FELDRUND_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) FELDRUND_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) FELDRUND_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) FELDRUND_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) FELDRUND_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) FELDRUND_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) FELDRUND_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) FELDRUND_THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) FELDRUND_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS FELDRUND_THREAD_ANNOTATION(no_thread_safety_analysis)
