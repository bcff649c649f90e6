// Clang's thread-safety attributes, so that a clang build with -Wthread-safety checks which lock
// guards which data and which functions need it held. Other compilers see nothing.
#pragma once

#if defined(__clang__)
#define THREAD_ANNOTATION(x) __attribute__((x))
#else
#define THREAD_ANNOTATION(x)
#endif

// A class whose objects are locks.
#define CAPABILITY(name) THREAD_ANNOTATION(capability(name))
// A class whose objects hold a lock from construction to destruction.
#define SCOPED_CAPABILITY THREAD_ANNOTATION(scoped_lockable)
// A member read or written only while the lock is held.
#define GUARDED_BY(x) THREAD_ANNOTATION(guarded_by(x))
// A pointer member whose target is read or written only while the lock is held.
#define PT_GUARDED_BY(x) THREAD_ANNOTATION(pt_guarded_by(x))
// A function its caller calls with the locks held (exclusively, or at least shared).
#define REQUIRES(...) THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// A function that takes the locks (exclusively, or shared) and returns holding them.
#define ACQUIRE(...) THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
// A function that lets the locks go, however they were held.
#define RELEASE(...) THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
// A function that returns holding the locks when it returns the given value.
#define TRY_ACQUIRE(...) THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// A function its caller must not call with the locks held: it takes them itself.
#define EXCLUDES(...) THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function that returns a reference to the lock named.
#define RETURN_CAPABILITY(x) THREAD_ANNOTATION(lock_returned(x))
// A function the analysis leaves alone: say why beside it.
#define NO_THREAD_SAFETY_ANALYSIS THREAD_ANNOTATION(no_thread_safety_analysis)
