// Locking annotations that clang's thread-safety analysis checks (-Wthread-safety, on in every
// clang build of our code): which lock guards a member, which lock a function needs held or
// must not hold, and which functions take or give one up. Under other compilers they expand to
// nothing, so they cost nothing and change nothing.
#pragma once

#if defined(__clang__)
#define ZELK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZELK_THREAD_ANNOTATION(x)
#endif

// A type that is a lock (core::Mutex, core::SharedMutex), and one that holds a lock for its
// scope (core::MutexLock, core::ExclusiveLock, core::SharedLock).
#define CAPABILITY(name) ZELK_THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY ZELK_THREAD_ANNOTATION(scoped_lockable)
// A member read or written only with the lock held; a pointer whose target is.
#define GUARDED_BY(mu) ZELK_THREAD_ANNOTATION(guarded_by(mu))
#define PT_GUARDED_BY(mu) ZELK_THREAD_ANNOTATION(pt_guarded_by(mu))
// A function called only with the locks held (shared at least, for REQUIRES_SHARED), or only
// without them.
#define REQUIRES(...) ZELK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) ZELK_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) ZELK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function that takes the locks, gives them up, or takes them when it returns `result`.
// The _SHARED forms take or give up a lock shared with other readers (core::SharedMutex).
#define ACQUIRE(...) ZELK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) ZELK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) ZELK_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) ZELK_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) ZELK_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// A function after whose call the locks are held (a check, or a fact the analysis cannot see).
#define ASSERT_CAPABILITY(...) ZELK_THREAD_ANNOTATION(assert_capability(__VA_ARGS__))
// A function that hands out the lock it names.
#define RETURN_CAPABILITY(mu) ZELK_THREAD_ANNOTATION(lock_returned(mu))
// A function whose locking the analysis cannot follow; its comment says why it is sound.
#define NO_THREAD_SAFETY_ANALYSIS ZELK_THREAD_ANNOTATION(no_thread_safety_analysis)
