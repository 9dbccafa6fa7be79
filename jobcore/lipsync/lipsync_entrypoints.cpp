// The lip-sync EntryPoints of one processor variant.
#include "base/variant.h"
#include "lipsync/fft.h"
#include "lipsync/frame_filters.h"
#include "lipsync/lipsync_job.h"
#include "lipsync/low_pass.h"
#include "lipsync/mel_cepstrum.h"
#include "lipsync/signal_utilities.h"
#include "lipsync/visualization.h"

#define JC_EMIT_lipsync 1
#include "frame/emit_entrypoints.h"
