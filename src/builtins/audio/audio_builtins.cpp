/*
 * Exposes the audio system to scripts as a table of named builtins. Each routine converts its
 * script arguments by position, calls one function of the audio core, groups, emitters, listeners
 * or streaming side, and stores the answer in result. Routines with nothing to answer leave result
 * as it was. Nearly all rows of the table wrap their routine in Gated, which turns it into a no-op
 * when audio is disabled, and Audio_InitFunctions hands the whole table to the function registry.
 * Sounds, streams, queues and voices share one id range, so a routine passes the id on without
 * sorting out its type.
 */
#include "zarnith/builtins/audio/audio_builtins.h"

#include <cstdint>

#include "zarnith/audio/audio_core.h"
#include "zarnith/audio/audio_groups.h"
#include "zarnith/audio/buffer_sounds.h"
#include "zarnith/audio/emitters.h"
#include "zarnith/audio/ogg_audio.h"
#include "zarnith/audio/sound_assets.h"
#include "zarnith/audio/sound_queries.h"
#include "zarnith/foundation/console.h"
#include "zarnith/foundation/debug_flags.h"
#include "zarnith/foundation/error_raise.h"
#include "zarnith/value/builtin_result.h"
#include "zarnith/value/function_registry.h"

namespace {

using Args = RValue*;

// Narrows a script number to the float that the audio calls take.
float Real(int argc, Args a, int i) { return static_cast<float>(ArgReal(argc, a, i)); }
// Lets a script pass undefined for an optional argument to keep its default while still giving a
// later one.
bool IsUndefined(int argc, Args a, int i) { return RValue_Kind(ArgValue(argc, a, i)) == eRValueKind_undefined; }

// The optional gain, offset, pitch and listener mask from argument `first`, read only when the
// call passes between one and four of them.
void ReadOptional(SAudioPlayParams& p, int argc, Args a, int first, bool skipUndefined) {
    // With first = 3, a call with 5 arguments has 2 extra ones and sets gain and offset. A call
    // with 8 has 5 extra ones, which is out of range, so none of them is read.
    const int extra = argc - first;
    if (extra < 1 || extra > 4) return;
    p.gain = Real(argc, a, first);
    // The undefined test covers offset and pitch only; a gain or mask that is present is converted
    // as it stands.
    if (extra >= 2 && !(skipUndefined && IsUndefined(argc, a, first + 1))) p.offset = Real(argc, a, first + 1);
    if (extra >= 3 && !(skipUndefined && IsUndefined(argc, a, first + 2))) p.pitch = Real(argc, a, first + 2);
    if (extra >= 4) p.listenerMask = ArgUInt(argc, a, first + 3);
}

ZARNITH_ROUTINE(F_PlaySound) {
    // The table registers the three play builtins with -1 in place of an argument count, so each
    // has to check its own minimum before touching the arguments.
    if (argc < 3) return Error_Raise("audio_play_sound requires at least 3 arguments");
    SAudioPlayParams p;
    p.InitPlainEx(ArgInt(argc, args, 0), Real(argc, args, 1), ArgBool(argc, args, 2));
    // The optional values go on top of what the Init call has set up, so they must be read after
    // it and before Play. The same order holds in the two variants below.
    ReadOptional(p, argc, args, 3, true);
    SetNumber(result, p.Play());
}

ZARNITH_ROUTINE(F_PlaySoundOn) {
    if (argc < 4) return Error_Raise("audio_play_sound_on requires at least 4 arguments");
    SAudioPlayParams p;
    // The script order differs from audio_play_sound: the emitter comes first, and loop stands
    // before priority.
    p.InitOnEmitter(ArgInt(argc, args, 0), ArgInt(argc, args, 1), ArgBool(argc, args, 2), Real(argc, args, 3));
    // Unlike audio_play_sound, undefined is not skipped here, so an undefined offset or pitch goes
    // through the normal number conversion.
    ReadOptional(p, argc, args, 4, false);
    SetNumber(result, p.Play());
}

ZARNITH_ROUTINE(F_PlaySoundAt) {
    if (argc < 9) return Error_Raise("audio_play_sound_at requires at least 9 arguments");
    // The script gives the position and falloff as arguments 1 to 6 and loop and priority as 7 and
    // 8, while InitAt wants loop and priority straight after the sound. The indexes are therefore
    // out of sequence on purpose; check them against the table text before changing one.
    SAudioPlayParams p;
    p.InitAt(ArgInt(argc, args, 0), ArgBool(argc, args, 7), Real(argc, args, 8), Real(argc, args, 1),
             Real(argc, args, 2), Real(argc, args, 3), Real(argc, args, 4), Real(argc, args, 5), Real(argc, args, 6));
    // Optional values start at 9, so a call with 10 arguments sets just the gain.
    ReadOptional(p, argc, args, 9, false);
    SetNumber(result, p.Play());
}

// The stop, pause and resume routines give no answer, so a script cannot learn from them whether
// the id matched anything.
ZARNITH_ROUTINE(F_StopSound) { Audio_StopSound(ArgInt(argc, args, 0)); }
ZARNITH_ROUTINE(F_PauseSound) { Audio_PauseSound(ArgInt(argc, args, 0)); }
ZARNITH_ROUTINE(F_ResumeSound) { Audio_ResumeSound(ArgInt(argc, args, 0)); }
ZARNITH_ROUTINE(F_PauseAll) { Audio_PauseAll(); }
ZARNITH_ROUTINE(F_ResumeAll) { Audio_ResumeAll(); }
ZARNITH_ROUTINE(F_StopAll) { Audio_StopAll(false); }
// A voice id asks about that one voice. A sound id is true while at least one of its voices plays,
// and a paused voice still counts as playing.
ZARNITH_ROUTINE(F_IsPlaying) { SetTruth(result, Audio_IsPlaying(ArgInt(argc, args, 0))); }
// For a sound id, a single paused voice is enough for true, even if other voices of the same sound
// are running.
ZARNITH_ROUTINE(F_IsPaused) { SetTruth(result, Audio_IsPaused(ArgInt(argc, args, 0))); }
// For a voice id this means that the voice is still playing or paused. For other ids it means that
// the slot is filled, and for a stream also that it has not been destroyed.
ZARNITH_ROUTINE(F_Exists) { SetTruth(result, Audio_Exists(ArgInt(argc, args, 0))); }
// A constant answer, and its table row has no gate, so a script gets true here even with audio
// disabled. F_System is the one that reads the actual enabled flag.
ZARNITH_ROUTINE(F_SystemIsAvailable) { SetBool(result, true); }
ZARNITH_ROUTINE(F_System) { SetTruth(result, Audio_IsEnabled()); }
ZARNITH_ROUTINE(F_ChannelNum) { Audio_SetChannelCount(ArgInt(argc, args, 0)); }
ZARNITH_ROUTINE(F_Debug) {
    // The whole flag word is replaced rather than one bit, so this also clears the sync group
    // flag. F_SyncGroupDebug does the same in return, and the later call of the two decides.
    g_DebugFlags = ArgReal(argc, args, 0) > 0 ? kDebugFlagAudio : 0;
}

ZARNITH_ROUTINE(F_SoundGain) {
    // The third argument is a time in milliseconds, as the table text gives it; the gain and time
    // go on together in one call.
    Audio_SoundGain(ArgInt(argc, args, 0), ArgFloat(argc, args, 1), ArgInt(argc, args, 2));
}
ZARNITH_ROUTINE(F_SoundPitch) { Audio_SoundPitch(ArgInt(argc, args, 0), ArgFloat(argc, args, 1)); }
// For a voice this is the voice's own gain and for a sound the sound's own; the two are not
// multiplied. An unknown id gives 0.
ZARNITH_ROUTINE(F_SoundGetGain) { SetNumber(result, Audio_GetGain(ArgInt(argc, args, 0))); }
// An unknown id gives 1, the neutral pitch, where the gain query gives 0.
ZARNITH_ROUTINE(F_SoundGetPitch) { SetNumber(result, Audio_GetPitch(ArgInt(argc, args, 0))); }
// The first query for a sound can be slower than later ones, because Audio_GetLength works the
// length out and then keeps it in the sound.
ZARNITH_ROUTINE(F_SoundLength) { SetNumber(result, Audio_GetLength(ArgInt(argc, args, 0))); }
ZARNITH_ROUTINE(F_SetTrackPosition) {
    // A voice id moves that voice. A sound id changes only the start offset stored in the sound,
    // and a queue id is refused with a console message.
    Audio_SetTrackPosition(ArgInt(argc, args, 0), ArgFloat(argc, args, 1));
}
ZARNITH_ROUTINE(F_GetTrackPosition) {
    // This mirrors the setter: a voice or queue reports its playing position, any other sound its
    // stored start offset.
    SetNumber(result, Audio_GetTrackPos(ArgInt(argc, args, 0)));
}
ZARNITH_ROUTINE(F_SoundGetListenerMask) {
    // Ids below the voice range answer 1, and so does a voice that is no longer there.
    SetNumber(result, Audio_GetVoiceListenerMask(ArgInt(argc, args, 0)));
}
ZARNITH_ROUTINE(F_SoundSetListenerMask) {
    // Has an effect on voices only; an id below the voice range is ignored.
    Audio_SetVoiceListenerMask(ArgInt(argc, args, 0), ArgUInt(argc, args, 1));
}
// The answer is 1 for a sound streamed from a file, 0 for any other sound and -1 for an id without
// one.
ZARNITH_ROUTINE(F_GetType) { SetNumber(result, Audio_GetType(ArgInt(argc, args, 0))); }
// Audio_GetName falls back to "<undefined>" on every failing path, so SetText is not given a null
// pointer.
ZARNITH_ROUTINE(F_GetName) { SetText(result, Audio_GetName(ArgInt(argc, args, 0))); }

ZARNITH_ROUTINE(F_EmitterCreate) { SetNumber(result, Audio_CreateEmitter()); }
ZARNITH_ROUTINE(F_EmitterFree) { Audio_FreeEmitter(ArgInt(argc, args, 0)); }
ZARNITH_ROUTINE(F_EmitterExists) {
    SetTruth(result, Audio_EmitterExists(ArgInt(argc, args, 0)));
}
ZARNITH_ROUTINE(F_EmitterPosition) {
    Audio_EmitterPosition(ArgInt(argc, args, 0), Real(argc, args, 1), Real(argc, args, 2), Real(argc, args, 3));
}
ZARNITH_ROUTINE(F_EmitterVelocity) {
    Audio_EmitterVelocity(ArgInt(argc, args, 0), Real(argc, args, 1), Real(argc, args, 2), Real(argc, args, 3));
}
ZARNITH_ROUTINE(F_EmitterGain) { Audio_EmitterGain(ArgInt(argc, args, 0), Real(argc, args, 1)); }
ZARNITH_ROUTINE(F_EmitterPitch) {
    Audio_EmitterPitch(ArgInt(argc, args, 0), Real(argc, args, 1));
}
ZARNITH_ROUTINE(F_EmitterFalloff) {
    // Reference, maximum and factor come in the same order as in audio_play_sound_at.
    Audio_EmitterFalloff(ArgInt(argc, args, 0), Real(argc, args, 1), Real(argc, args, 2), Real(argc, args, 3));
}
ZARNITH_ROUTINE(F_EmitterGetGain) {
    SetNumber(result, Audio_EmitterGetGain(ArgInt(argc, args, 0)));
}
ZARNITH_ROUTINE(F_EmitterGetPitch) {
    SetNumber(result, Audio_EmitterGetPitch(ArgInt(argc, args, 0)));
}
template <int Axis, bool Velocity>
ZARNITH_ROUTINE(F_EmitterGetAxis) {
    // One body serves six builtins. The template arguments pick the query and the component at
    // compile time: <2, true> fetches the velocity and returns v[2], which is
    // audio_emitter_get_vz. All three components are fetched each time because the getters deliver
    // them together.
    float v[3];
    if (Velocity) Audio_EmitterGetVelocity(ArgInt(argc, args, 0), &v[0], &v[1], &v[2]);
    else Audio_EmitterGetPosition(ArgInt(argc, args, 0), &v[0], &v[1], &v[2]);
    SetNumber(result, v[Axis]);
}
ZARNITH_ROUTINE(F_EmitterGetListenerMask) {
    SetNumber(result, Audio_EmitterGetListenerMask(ArgInt(argc, args, 0)));
}
ZARNITH_ROUTINE(F_EmitterSetListenerMask) {
    Audio_EmitterSetListenerMask(ArgInt(argc, args, 0), ArgUInt(argc, args, 1));
}
ZARNITH_ROUTINE(F_FalloffSetModel) { Audio_SetFalloffModel(ArgInt(argc, args, 0)); }

// The listener builtins without an index name listener 0; `first` is where the values start.
template <int First>
ZARNITH_ROUTINE(F_ListenerPosition) {
    // First is both a flag and an offset. With 0 the listener is 0 and x, y, z are arguments 0 to
    // 2; with 1 the listener is argument 0 and they are arguments 1 to 3.
    Audio_ListenerSetPosition(First ? ArgInt(argc, args, 0) : 0, Real(argc, args, First), Real(argc, args, First + 1),
                              Real(argc, args, First + 2));
}
template <int First>
ZARNITH_ROUTINE(F_ListenerVelocity) {
    // Uses the same scheme as the position, so the argument count in each table row must be 3 +
    // First.
    Audio_ListenerSetVelocity(First ? ArgInt(argc, args, 0) : 0, Real(argc, args, First), Real(argc, args, First + 1),
                              Real(argc, args, First + 2));
}
template <int First>
ZARNITH_ROUTINE(F_ListenerOrientation) {
    // Six values follow First: the look-at vector, then the up vector. With First = 1 they are
    // arguments 1 to 6, which makes seven in all.
    Audio_ListenerSetOrientation(First ? ArgInt(argc, args, 0) : 0, Real(argc, args, First),
                                 Real(argc, args, First + 1), Real(argc, args, First + 2), Real(argc, args, First + 3),
                                 Real(argc, args, First + 4), Real(argc, args, First + 5));
}
ZARNITH_ROUTINE(F_ListenerGetData) {
    SetNumber(result, Audio_GetListenerData(ArgInt(argc, args, 0)));
}
// The short form for listener 0; it ends in the same setter as audio_set_master_gain, so the two
// overwrite each other's value for that listener.
ZARNITH_ROUTINE(F_MasterGain) { Audio_SetMasterGain(0, Real(argc, args, 0)); }
ZARNITH_ROUTINE(F_SetMasterGain) {
    Audio_SetMasterGain(ArgInt(argc, args, 0), Real(argc, args, 1));
}
ZARNITH_ROUTINE(F_GetMasterGain) {
    SetNumber(result, Audio_GetMasterGain(ArgInt(argc, args, 0)));
}
// Fixed at one listener, in line with the short forms above, which address listener 0.
ZARNITH_ROUTINE(F_GetListenerCount) { SetNumber(result, 1); }
ZARNITH_ROUTINE(F_GetListenerInfo) {
    SetNumber(result, Audio_GetListenerInfo(ArgInt(argc, args, 0)));
}
ZARNITH_ROUTINE(F_GetListenerMask) { SetNumber(result, Audio_GetListenerMask()); }
ZARNITH_ROUTINE(F_SetListenerMask) { Audio_SetListenerMask(ArgUInt(argc, args, 0)); }

// The group builtins work through g_AudioGroups, the same object that Audio_PrepareSounds uses to
// assign sounds to their groups.
ZARNITH_ROUTINE(F_GroupLoad) { SetTruth(result, g_AudioGroups.LoadGroup(ArgInt(argc, args, 0))); }
ZARNITH_ROUTINE(F_GroupUnload) {
    SetTruth(result, g_AudioGroups.UnloadGroup(ArgInt(argc, args, 0)));
}
ZARNITH_ROUTINE(F_GroupIsLoaded) {
    SetTruth(result, g_AudioGroups.IsLoaded(ArgInt(argc, args, 0)));
}
ZARNITH_ROUTINE(F_GroupLoadProgress) {
    SetNumber(result, g_AudioGroups.GetProgress(ArgInt(argc, args, 0)));
}
ZARNITH_ROUTINE(F_GroupName) { SetText(result, g_AudioGroups.GetName(ArgInt(argc, args, 0))); }
ZARNITH_ROUTINE(F_GroupStopAll) { AudioGroup_StopAll(ArgInt(argc, args, 0)); }
ZARNITH_ROUTINE(F_GroupSetGain) {
    // As with audio_sound_gain, the last argument is a time in milliseconds.
    AudioGroup_SetGain(ArgInt(argc, args, 0), ArgFloat(argc, args, 1), ArgInt(argc, args, 2));
}

ZARNITH_ROUTINE(F_CreateBufferSound) {
    // Channels come last, after offset and length, whereas audio_create_play_queue takes them
    // right after the sample rate.
    SetNumber(result, Audio_CreateBufferSound(ArgInt(argc, args, 0), ArgInt(argc, args, 1), ArgInt(argc, args, 2),
                                              ArgInt(argc, args, 3), ArgInt(argc, args, 4), ArgInt(argc, args, 5)));
}
ZARNITH_ROUTINE(F_FreeBufferSound) {
    // The bool becomes the number 1 or 0 and goes through SetNumber, unlike the queries that use
    // SetTruth. Freeing a play queue below answers in the same way.
    SetNumber(result, Audio_FreeBufferSound(ArgInt(argc, args, 0)) ? 1 : 0);
}
ZARNITH_ROUTINE(F_CreatePlayQueue) {
    SetNumber(result, Audio_CreatePlayQueue(ArgInt(argc, args, 0), ArgInt(argc, args, 1), ArgInt(argc, args, 2)));
}
ZARNITH_ROUTINE(F_QueueSound) {
    // The queue id comes first, then the buffer with the offset and length of the part to be
    // played.
    SetNumber(result, Audio_QueueBufferSound(ArgInt(argc, args, 0), ArgInt(argc, args, 1), ArgInt(argc, args, 2),
                                             ArgInt(argc, args, 3)));
}
ZARNITH_ROUTINE(F_FreePlayQueue) {
    SetNumber(result, Audio_FreePlayQueue(ArgInt(argc, args, 0)) ? 1 : 0);
}
ZARNITH_ROUTINE(F_CreateStream) {
    // The argument is text, a file name, and the answer is an id that the other sound builtins
    // accept.
    SetNumber(result, Audio_CreateStream(ArgText(argc, args, 0)));
}
ZARNITH_ROUTINE(F_DestroyStream) {
    // The answer is the number from Audio_DestroyStream, 1 or -1 by the table text, so a script
    // must not test it as a plain truth value.
    SetNumber(result, Audio_DestroyStream(ArgInt(argc, args, 0)));
}
ZARNITH_ROUTINE(F_GetRecorderCount) { SetNumber(result, Audio_GetRecorderCount()); }
ZARNITH_ROUTINE(F_GetRecorderInfo) {
    SetNumber(result, Audio_GetRecorderInfo(ArgInt(argc, args, 0)));
}
ZARNITH_ROUTINE(F_StartRecording) {
    SetNumber(result, Audio_StartRecording(ArgInt(argc, args, 0)));
}
ZARNITH_ROUTINE(F_StopRecording) {
    // Its table row has no gate, so this call goes through even when audio is disabled, while
    // starting a recording does not.
    SetNumber(result, Audio_StopRecording(ArgInt(argc, args, 0)));
}

ZARNITH_ROUTINE(F_CreateSyncGroup) {
    // Audio can be off without the gate having stopped the call, so this case gets its own answer
    // of -1.
    if (!Audio_IsOn()) return SetNumber(result, -1);
    // Any number above 0 asks for a looping group; 0 and negative numbers do not.
    SetNumber(result, Audio_CreateSyncGroup(ArgReal(argc, args, 0) > 0));
}
ZARNITH_ROUTINE(F_PlayInSyncGroup) {
    SetNumber(result, Audio_PlayInSyncGroup(ArgInt(argc, args, 0), ArgInt(argc, args, 1)));
}
// The group operations of the streaming side, which has nothing to do while audio is off.
template <void (COggAudio::*Operation)(std::int32_t)>
ZARNITH_ROUTINE(F_SyncGroupOperation) {
    // The member function is a template argument, so destroy, start, stop, pause and resume share
    // this body. The inner brackets are required, because a call binds more tightly than the .*
    // operator.
    if (Audio_IsOn()) (g_OggAudio.*Operation)(ArgInt(argc, args, 0));
}
ZARNITH_ROUTINE(F_SyncGroupGetTrackPos) {
    // While audio is off the streaming side is not asked, and -1 stands for no position.
    SetNumber(result, Audio_IsOn() ? g_OggAudio.GetSyncGroupPosition(ArgInt(argc, args, 0)) : -1.0);
}
ZARNITH_ROUTINE(F_SyncGroupIsPlaying) {
    // The && keeps the streaming side from being asked while audio is off; the answer is then
    // false.
    SetTruth(result, Audio_IsOn() && g_OggAudio.IsSyncGroupPlaying(ArgInt(argc, args, 0)));
}
ZARNITH_ROUTINE(F_SyncGroupDebug) {
    const std::int32_t group = ArgInt(argc, args, 0);
    // Group -1 switches the output off. Any other number, 0 included, turns it on, and the number
    // is stored as the group to report on.
    g_DebugFlags = group == -1 ? 0 : kDebugFlagSyncGroups;
    g_OggAudio.debugSyncGroup = group;
}

// Prints a notice under the builtin's script name. The arguments are ignored and result is left
// untouched, so old scripts that call these functions keep running.
template <const char* Name>
ZARNITH_ROUTINE(F_Deprecated) {
    MAIN_CONSOLE("%s :: deprecated function\n", Name);
}
// Kept apart from F_Deprecated because a script expects an answer here, and it gets 0 for not
// playing.
ZARNITH_ROUTINE(F_MusicIsPlaying) {
    MAIN_CONSOLE("audio_music_is_playing :: deprecated function\n");
    SetNumber(result, 0);
}
// The names are arrays and not literals written in the table, because C++ does not accept a string
// literal as a template argument. Each array's address is what tells one F_Deprecated from
// another.
constexpr char kPlayMusic[] = "audio_play_music";
constexpr char kStopMusic[] = "audio_stop_music";
constexpr char kPauseMusic[] = "audio_pause_music";
constexpr char kResumeMusic[] = "audio_resume_music";
constexpr char kMusicGain[] = "audio_music_gain";

// There is no media control interface here: every command answers "" after saying so once.
ZARNITH_ROUTINE(F_MCICommand) {
    // The flag is shared by all calls, so the notice appears once per run. The command text is not
    // looked at, and since the table row has no gate, the empty answer is given even with audio
    // disabled.
    static bool told = false;
    if (!told) MAIN_CONSOLE("MCI_command: media control is not supported\n");
    told = true;
    SetText(result, "");
}

// With "-noaudio" a builtin returns at once and leaves its result untouched.
template <TRoutine F>
ZARNITH_ROUTINE(Gated) {
    // Since F is a template argument, every builtin gets a wrapper of its own with the plain
    // routine signature that the table needs. What a script sees when audio is disabled is
    // whatever the caller had put in result beforehand.
    if (g_Audio.noAudio) return;
    F(result, self, other, argc, args);
}

ZARNITH_ROUTINE(F_SoundIsPlayable) {
    // The same question as audio_exists, but registered without the gate. With audio disabled
    // Audio_Exists answers false, so the script receives a real false and not an untouched result.
    SetTruth(result, Audio_Exists(ArgInt(argc, args, 0)));
}


// In registration order.
const SFunctionRow kAudioBuiltins[] = {
    {"audio_play_sound", Gated<F_PlaySound>, -1,
     "sound, priority, loop, [gain, offset, pitch, listener mask] → voice id or -1"},
    {"audio_play_sound_on", Gated<F_PlaySoundOn>, -1,
     "emitter, sound, loop, priority, [gain, offset, pitch, listener mask] → voice id or -1"},
    {"audio_play_sound_at", Gated<F_PlaySoundAt>, -1,
     "sound, x, y, z, falloff reference, falloff maximum, falloff factor, loop, priority, [gain, offset, pitch, "
     "listener mask] → voice id or -1"},
    {"audio_stop_sound", Gated<F_StopSound>, 1, "id"},
    {"audio_pause_sound", Gated<F_PauseSound>, 1, "id"},
    {"audio_resume_sound", Gated<F_ResumeSound>, 1, "id"},
    {"audio_pause_all", Gated<F_PauseAll>, 0, ""},
    {"audio_resume_all", Gated<F_ResumeAll>, 0, ""},
    {"audio_stop_all", Gated<F_StopAll>, 0, ""},
    {"audio_is_playing", Gated<F_IsPlaying>, 1, "id → true or false"},
    {"audio_is_paused", Gated<F_IsPaused>, 1, "id → true or false"},
    {"audio_exists", Gated<F_Exists>, 1, "id → true or false"},
    {"audio_sound_is_playable", F_SoundIsPlayable, 1, "id → true or false"},
    {"audio_system_is_available", F_SystemIsAvailable, 0, "→ true or false"},
    {"audio_system", Gated<F_System>, 0, "→ true or false"},
    {"audio_channel_num", Gated<F_ChannelNum>, 1, "count"},
    {"audio_debug", Gated<F_Debug>, 1, "flag"},
    {"audio_sound_gain", Gated<F_SoundGain>, 3, "id, gain, time ms"},
    {"audio_sound_pitch", Gated<F_SoundPitch>, 2, "id, pitch"},
    {"audio_sound_get_gain", Gated<F_SoundGetGain>, 1, "voice or sound → gain"},
    {"audio_sound_get_pitch", Gated<F_SoundGetPitch>, 1, "voice or sound → pitch"},
    {"audio_sound_length", Gated<F_SoundLength>, 1, "id → seconds or -1"},
    {"audio_sound_set_track_position", Gated<F_SetTrackPosition>, 2, "id, seconds"},
    {"audio_sound_get_track_position", Gated<F_GetTrackPosition>, 1, "id → seconds"},
    {"audio_sound_get_listener_mask", Gated<F_SoundGetListenerMask>, 1, "voice id → mask"},
    {"audio_sound_set_listener_mask", Gated<F_SoundSetListenerMask>, 2, "voice id, mask"},
    {"audio_get_type", Gated<F_GetType>, 1, "id → 1 voice, 0 sound or -1"},
    {"audio_get_name", Gated<F_GetName>, 1, "id → string"},
    {"audio_emitter_create", Gated<F_EmitterCreate>, 0, "→ emitter id or -1"},
    {"audio_emitter_free", Gated<F_EmitterFree>, 1, "emitter"},
    {"audio_emitter_exists", Gated<F_EmitterExists>, 1, "emitter → true or false"},
    {"audio_emitter_position", Gated<F_EmitterPosition>, 4, "emitter, x, y, z"},
    {"audio_emitter_velocity", Gated<F_EmitterVelocity>, 4, "emitter, vx, vy, vz"},
    {"audio_emitter_gain", Gated<F_EmitterGain>, 2, "emitter, gain"},
    {"audio_emitter_pitch", Gated<F_EmitterPitch>, 2, "emitter, pitch"},
    {"audio_emitter_falloff", Gated<F_EmitterFalloff>, 4,
     "emitter, falloff reference, falloff maximum, falloff factor"},
    {"audio_emitter_get_gain", Gated<F_EmitterGetGain>, 1, "emitter → gain"},
    {"audio_emitter_get_pitch", Gated<F_EmitterGetPitch>, 1, "emitter → pitch"},
    {"audio_emitter_get_x", Gated<F_EmitterGetAxis<0, false>>, 1, "emitter → coordinate"},
    {"audio_emitter_get_y", Gated<F_EmitterGetAxis<1, false>>, 1, "emitter → coordinate"},
    {"audio_emitter_get_z", Gated<F_EmitterGetAxis<2, false>>, 1, "emitter → coordinate"},
    {"audio_emitter_get_vx", Gated<F_EmitterGetAxis<0, true>>, 1, "emitter → velocity component"},
    {"audio_emitter_get_vy", Gated<F_EmitterGetAxis<1, true>>, 1, "emitter → velocity component"},
    {"audio_emitter_get_vz", Gated<F_EmitterGetAxis<2, true>>, 1, "emitter → velocity component"},
    {"audio_emitter_get_listener_mask", Gated<F_EmitterGetListenerMask>, 1, "emitter → mask"},
    {"audio_emitter_set_listener_mask", Gated<F_EmitterSetListenerMask>, 2, "emitter, mask"},
    {"audio_falloff_set_model", Gated<F_FalloffSetModel>, 1, "model 0-8"},
    {"audio_listener_position", Gated<F_ListenerPosition<0>>, 3, "x, y, z"},
    {"audio_listener_velocity", Gated<F_ListenerVelocity<0>>, 3, "vx, vy, vz"},
    {"audio_listener_orientation", Gated<F_ListenerOrientation<0>>, 6, "look-at x, y, z, up x, y, z"},
    {"audio_listener_set_position", Gated<F_ListenerPosition<1>>, 4, "listener, x, y, z"},
    {"audio_listener_set_velocity", Gated<F_ListenerVelocity<1>>, 4, "listener, vx, vy, vz"},
    {"audio_listener_set_orientation", Gated<F_ListenerOrientation<1>>, 7, "listener, look-at x, y, z, up x, y, z"},
    {"audio_listener_get_data", Gated<F_ListenerGetData>, 1, "listener → map id or -1"},
    {"audio_master_gain", Gated<F_MasterGain>, 1, "gain"},
    {"audio_set_master_gain", Gated<F_SetMasterGain>, 2, "listener, gain"},
    {"audio_get_master_gain", Gated<F_GetMasterGain>, 1, "listener → gain"},
    {"audio_get_listener_count", Gated<F_GetListenerCount>, 0, "→ number"},
    {"audio_get_listener_info", Gated<F_GetListenerInfo>, 0, "listener → map id or -1"},
    {"audio_get_listener_mask", Gated<F_GetListenerMask>, 0, "→ mask"},
    {"audio_set_listener_mask", Gated<F_SetListenerMask>, 1, "mask"},
    {"audio_group_load", Gated<F_GroupLoad>, 1, "group → true or false"},
    {"audio_group_unload", Gated<F_GroupUnload>, 1, "group → true or false"},
    {"audio_group_is_loaded", Gated<F_GroupIsLoaded>, 1, "group → true or false"},
    {"audio_group_load_progress", Gated<F_GroupLoadProgress>, 1, "group → number"},
    {"audio_group_name", Gated<F_GroupName>, 1, "group → string"},
    {"audio_group_stop_all", Gated<F_GroupStopAll>, 1, "group"},
    {"audio_group_set_gain", Gated<F_GroupSetGain>, 3, "group, gain, time ms"},
    {"audio_create_buffer_sound", Gated<F_CreateBufferSound>, 6,
     "buffer, format, sample rate, offset, length, channels → id or -1"},
    {"audio_free_buffer_sound", Gated<F_FreeBufferSound>, 1, "id → true or false"},
    {"audio_create_play_queue", Gated<F_CreatePlayQueue>, 3, "format, sample rate, channels → queue id or -1"},
    {"audio_queue_sound", Gated<F_QueueSound>, 4, "queue, buffer, offset, length → voice id or -1"},
    {"audio_free_play_queue", Gated<F_FreePlayQueue>, 0, "queue → true or false"},
    {"audio_create_stream", Gated<F_CreateStream>, 1, "file name → stream id or -1"},
    {"audio_destroy_stream", Gated<F_DestroyStream>, 1, "stream id → 1 or -1"},
    {"audio_get_recorder_count", Gated<F_GetRecorderCount>, 0, "→ count"},
    {"audio_get_recorder_info", Gated<F_GetRecorderInfo>, 1, "device → map id or -1"},
    {"audio_start_recording", Gated<F_StartRecording>, 1, "device → recorder index or -1"},
    {"audio_stop_recording", F_StopRecording, 1, "recorder → number"},
    {"audio_create_sync_group", Gated<F_CreateSyncGroup>, 1, "loop → sync group id"},
    {"audio_destroy_sync_group", Gated<F_SyncGroupOperation<&COggAudio::DestroySyncGroup>>, 1, "group"},
    {"audio_play_in_sync_group", Gated<F_PlayInSyncGroup>, 4, "group, sound → id or -1"},
    {"audio_start_sync_group", Gated<F_SyncGroupOperation<&COggAudio::StartSyncGroup>>, 1, "group"},
    {"audio_stop_sync_group", Gated<F_SyncGroupOperation<&COggAudio::StopSyncGroup>>, 1, "group"},
    {"audio_pause_sync_group", Gated<F_SyncGroupOperation<&COggAudio::PauseSyncGroup>>, 1, "group"},
    {"audio_resume_sync_group", Gated<F_SyncGroupOperation<&COggAudio::ResumeSyncGroup>>, 1, "group"},
    {"audio_sync_group_get_track_pos", Gated<F_SyncGroupGetTrackPos>, 1, "group → seconds or -1"},
    {"audio_sync_group_is_playing", Gated<F_SyncGroupIsPlaying>, 1, "group → true or false"},
    {"audio_sync_group_debug", Gated<F_SyncGroupDebug>, 1, "group"},
    {"audio_play_music", Gated<F_Deprecated<kPlayMusic>>, 2, ""},
    {"audio_stop_music", Gated<F_Deprecated<kStopMusic>>, 0, ""},
    {"audio_pause_music", Gated<F_Deprecated<kPauseMusic>>, 0, ""},
    {"audio_resume_music", Gated<F_Deprecated<kResumeMusic>>, 0, ""},
    {"audio_music_gain", Gated<F_Deprecated<kMusicGain>>, 2, ""},
    {"audio_music_is_playing", Gated<F_MusicIsPlaying>, 0, ""},
    {"MCI_command", F_MCICommand, 1, "command text → string"},
};

}  // namespace

// Scripts can reach the audio builtins by name once this has run. Each row holds the script name,
// the routine, the argument count, or -1 where the routine checks it itself, and a help text. A
// new builtin needs a routine and a row here, with Gated around the routine unless it must answer
// while audio is disabled.
void Audio_InitFunctions() {
    Function_AddTable(kAudioBuiltins);
}
