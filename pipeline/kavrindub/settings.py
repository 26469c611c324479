"""Fixed settings of the pipeline: where the user's keys and models are,
the services' names and voices, and the limits a run keeps to."""

import os

KV_DIR = os.path.expanduser("~/.kavrinvideo")
MODELS_DIR = os.path.join(KV_DIR, "models")
ANTHROPIC_KEY_FILE = os.path.join(KV_DIR, "anthropic_key")
EL_KEY_FILE = os.path.join(KV_DIR, "elevenlabs_key")

CLAUDE_MODEL = "claude-sonnet-5"
ANTHROPIC_VERSION = "2023-06-01"
ANTHROPIC_DEFAULT_BASE = "https://api.anthropic.com"
ELEVENLABS_DEFAULT_BASE = "https://api.elevenlabs.io"

SR = 22050
EL_MODEL = "eleven_multilingual_v2"
EL_VOICE = {"female": "21m00Tcm4TlvDq8ikWAM", "male": "pNInz6obpgDQGcFmaJgB"}
EL_SETTINGS = {"stability": 0.45, "similarity_boost": 0.8, "style": 0.15,
               "use_speaker_boost": True}
EDGE_BIN = os.path.expanduser("~/Applications/Folimo/.venv/bin/edge-tts")
EDGE_VOICE = {"female": "tr-TR-EmelNeural", "male": "tr-TR-AhmetNeural"}
SAY_VOICE = "Yelda"
ESPEAK_VOICE = "tr"
PIL_PY = os.path.expanduser("~/Applications/Folimo/.venv/bin/python")

VOICES = ("female", "male", "both", "altyazi")

# Network time limits in seconds.  One translation request carries a whole
# video's segments and may take minutes to write; one clip of speech comes
# back in seconds.
CONNECT_LIMIT = 15
TRANSLATION_LIMIT = 300
SPEECH_LIMIT = 30

# A clip is sped up at most this much to fit its slot: faster speech would
# no longer be clearly understood.  Above SPEED_MARK it already sounds
# hurried, and the review marks the line.
MAX_TEMPO = 1.7
SPEED_MARK = 1.25

# Voiced lines are kept between runs (a review's clips are the voice run's),
# in the user's cache folder, up to this many bytes; the least recently
# used go first.
VOICE_CACHE_BYTES = 256 * 1024 * 1024

# Up to this many clips are mixed in one run with one input each; a longer
# video's clips are first laid into a few voice tracks, which keeps the mix
# far below the open-files limit.
MIX_INPUTS = 64

# Segments voiced at once; None: one per processor this process may use.
VOICE_WORKERS = None

# Clips that one ffmpeg run converts or fits.  Starting ffmpeg costs more
# than a clip's own work, so clips go in batches; batches keep every
# processor busy and a run's open files few.
CLIP_BATCH = 16

# Bounds of a Turkish subtitle file that a person may have edited (or that
# anything else may have put beside the video).  Far above any real file
# (a three-hour talk has about 3 000 cues of a line or two), low enough that
# a hostile file is refused at once instead of costing minutes or memory.
SRT_MAX_BYTES = 32 * 1024 * 1024
SRT_MAX_CUES = 20000
# One line of the file, and one cue's text once joined to a line: what the
# pipeline writes must read back, so its texts keep to the same bound.
SRT_MAX_LINE = 2000

# Where the speech models come from: the official ggml host, or the address
# in this variable (a mirror, or a local server in the tests).
MODEL_BASE_URL_VAR = "KAVRINVIDEO_MODEL_BASE_URL"
MODEL_DEFAULT_BASE = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main"
# Names a JSON file of extra models ({"name": {"size": bytes, "sha1": hex}})
# for tests, which serve a small model under a name of their own; the
# official entries cannot be changed through it.
TEST_MODEL_TABLE_VAR = "KAVRINVIDEO_TEST_MODEL_TABLE"

# A download waits this long for the host to connect or to send the next
# bytes before it counts the connection as lost.
MODEL_NET_LIMIT = 30
# A lost connection is taken up again where it broke; this many attempts in a
# row that bring no new byte end the download (the part file stays).
MODEL_RETRIES = 3
# Seconds between progress lines: enough for a smooth bar, few enough for
# the page to draw each one.
MODEL_PROGRESS_EVERY = 0.25
# The rate shown is measured over this many seconds.
MODEL_RATE_WINDOW = 5.0
