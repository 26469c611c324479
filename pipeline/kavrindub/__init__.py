"""KavrinVideo dubbing pipeline.

Transcribes a video with whisper-cli, drops music and junk segments,
translates the segments to Turkish in one language-model request, then
either voices them and mixes the voices over the ducked original sound,
or makes a copy with large Turkish captions.  Progress goes to standard
output one line at a time, a machine-readable result line ends every
successful run, and every failure ends through `messages.die`.

Nothing is imported here: the caption renderer runs this package under
another Python (the one with Pillow) and must not pull the rest in.
"""
