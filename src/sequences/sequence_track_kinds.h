// The work of the track kinds that do more than fill their node during an evaluation.
#pragma once

#include "zarnith/sequences/sequence_playback.h"

// Picks the sprite of the active key and fires its own sequence's message keys.
void SequenceTrack_EvaluateGraphic(CSequenceInstance* instance, CSequence* sequence, CSequenceBaseTrack* track,
                                   TrackEvalNode* node, float direction, float previous, float head);
// Starts, steers and stops the voices of the track's keys.
void SequenceTrack_EvaluateAudio(CSequenceInstance* instance, CSequence* sequence, TrackEvalNode* node,
                                 const float world[16], CSequenceBaseTrack* track, float head, float previous,
                                 float direction);
// Adds the nested sequence's origin (evaluate false) or plays it inside its key (evaluate true).
void SequenceTrack_EvaluateSequence(CSequenceInstance* instance, CSequence* sequence, TrackEvalNode* node,
                                    const float world[16], CSequenceBaseTrack* track, float head, float previous,
                                    float direction, bool evaluate, bool force);
// Shows the active key's instance where the node puts it and hides the others.
void SequenceTrack_EvaluateInstance(CSequenceInstance* instance, CSequence* sequence, TrackEvalNode* node,
                                    const float world[16], CSequenceBaseTrack* track, float head);
// Wraps a local head by a playback mode; ping-pong sets the direction.
float Sequence_WrapLocal(float m, float length, std::int32_t mode, float* direction);
