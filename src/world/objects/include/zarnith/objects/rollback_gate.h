// What a rollback game asks of the world. The rollback layer sits above the world and writes
// this one record; instances, rooms, collisions and the interpreter only read it. The shell's
// frame accessors (Run_SetRollbackFrame and its relatives) write the frames and the active flag.
#pragma once

#include <cstdint>

struct SRollbackGate {
    // Above 0 while managed instances are read-only: no creating, changing, destroying or
    // writing their variables (before the game has started, during the draw).
    std::int32_t lockCount = 0;
    const char* reason = "No error";  // why they are read-only, quoted by the errors
    // A rollback game was created or joined: managed instances stay out of the collision tree
    // and variable writes to them honour the lock.
    bool multiplayerActive = false;
    // Destroying a managed instance only marks it pending until a confirmed frame (a sync test;
    // a single-player game destroys at once).
    bool rollbackActive = false;
    std::int64_t confirmedFrame = 0;  // the rollback frame every peer has confirmed
    std::int64_t currentFrame = 0;    // the rollback frame being simulated
};
extern SRollbackGate g_RollbackGate;

inline bool RollbackGate_Locked() { return g_RollbackGate.lockCount > 0; }
// Raises the lock for a phase; Unlock lowers it again (the reason stays until the next phase).
void RollbackGate_Lock(const char* reason);
void RollbackGate_Unlock();

// Holds the lock for a scope.
class CRollbackLockScope {
public:
    explicit CRollbackLockScope(const char* reason) { RollbackGate_Lock(reason); }
    ~CRollbackLockScope() { RollbackGate_Unlock(); }
    CRollbackLockScope(const CRollbackLockScope&) = delete;
    CRollbackLockScope& operator=(const CRollbackLockScope&) = delete;
};
