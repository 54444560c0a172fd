// The sample game's sounds and music: tones synthesised here and encoded as
// Ogg Vorbis (mono, 22050 Hz, the sound device's rate) with libvorbisenc.
#pragma once

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"

// The rate every sample file of the sample game is made at.
constexpr unsigned kSampleAudioRate = 22050;

// The step played when the player starts moving: a 1760 Hz blip of 0.15 s.
constexpr float kSampleStepFrequency = 1760.0f;
// The bump played when the player reaches the edge of the ground: 0.25 s
// falling from 220 Hz to 110 Hz.
// The music: a four-bar loop of 4 s whose notes lie between 196 and 392 Hz,
// well below the step's frequency, so that a listener tells them apart.
constexpr float kSampleMusicSeconds = 4.0f;

// Samples in -1..1 (mono, kSampleAudioRate) encoded to an Ogg Vorbis file at
// path; false (logged) when the encoder or the file fails.
bool WriteSampleOgg(const Halvane::EngineCore::String& path, const float* samples, unsigned count);

// The three clips, synthesised.
void MakeSampleStep(Halvane::EngineCore::Array<float>& out);
void MakeSampleBump(Halvane::EngineCore::Array<float>& out);
void MakeSampleMusic(Halvane::EngineCore::Array<float>& out);
