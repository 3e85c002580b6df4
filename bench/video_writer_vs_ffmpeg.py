#!/usr/bin/python3
"""The MP4 video writer (KeyFrameCaptureReceiver, in bench/jobs/encode_video.cpp, LUMETRA_VIDEO_JOB)
beside the ffmpeg program on the same raw frames, in one run: 300 frames of 1920 x 1080 at 30 frames
per second, H.264 by libx264 with preset fast, tune zerolatency, constant quantiser 18, a key frame
every 10 frames and at most one B-frame (the writer's settings), RGB24 converted to YUV 4:2:0.
The frames are 30 distinct synthetic pictures (moving soft discs over a gradient with a little
grain, as a rendered volume might look), taken in turn. Runs alternate (ours, ffmpeg, ours, ...);
each figure is the median over the rounds. Ours is timed inside the job from opening the writer
to the finished file; ffmpeg as a whole process (its start and file reading included, a few
tens of milliseconds). Prints frames per second of each and the ratio."""
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

WIDTH, HEIGHT, FRAMES, DISTINCT, RATE = 1920, 1080, 300, 30, 30
ROUNDS = 3


def make_frames(path):
    """DISTINCT frames of packed RGB24, top row first."""
    rng = np.random.default_rng(64)
    y, x = np.indices((HEIGHT, WIDTH), dtype=np.float32)
    base = np.stack([x / WIDTH * 80 + 20, y / HEIGHT * 60 + 30, np.full_like(x, 50)], axis=-1)
    with open(path, "wb") as out:
        for f in range(DISTINCT):
            picture = base.copy()
            for k in range(5):
                cx = WIDTH * (0.2 + 0.15 * k) + 40 * np.sin(2 * np.pi * (f / DISTINCT + k / 5))
                cy = HEIGHT * 0.5 + 200 * np.cos(2 * np.pi * (f / DISTINCT + k / 7))
                disc = np.exp(-((x - cx) ** 2 + (y - cy) ** 2) / (2 * (60 + 10 * k) ** 2))
                picture += disc[..., None] * np.array([200, 150 + 20 * k, 90], dtype=np.float32)
            picture += rng.normal(0, 3, picture.shape).astype(np.float32)
            out.write(np.clip(picture, 0, 255).astype(np.uint8).tobytes())


def frame_count(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                          "stream=nb_read_frames", "-of", "csv=p=0", path], capture_output=True, text=True)
    return int(out.stdout.strip() or 0)


def ours(job, frames, out, resources, home):
    env = dict(os.environ, LUMETRA_HOME=home)
    result = subprocess.run([job, frames, str(WIDTH), str(HEIGHT), str(FRAMES), out, resources], env=env,
                            check=True, capture_output=True, text=True).stdout
    values = dict(line.split() for line in result.splitlines())
    return float(values["seconds"])


def ffmpeg(frames, out):
    command = ["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s",
               "%dx%d" % (WIDTH, HEIGHT), "-r", str(RATE), "-stream_loop", "-1", "-i", frames, "-frames:v",
               str(FRAMES), "-an", "-c:v", "libx264", "-preset", "fast", "-tune", "zerolatency", "-qp", "18", "-g",
               "10", "-bf", "1", "-pix_fmt", "yuv420p", out]
    start = time.perf_counter()
    subprocess.run(command, check=True)
    return time.perf_counter() - start


def main():
    job = os.environ.get("LUMETRA_VIDEO_JOB")
    if not job or not os.path.exists(job):
        print("video writer: LUMETRA_VIDEO_JOB names no program; skipped")
        return 0
    if subprocess.run(["sh", "-c", "command -v ffmpeg"], capture_output=True).returncode != 0:
        print("video writer: ffmpeg is not installed; skipped")
        return 0
    resources = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources")
    with tempfile.TemporaryDirectory() as scratch:
        frames = os.path.join(scratch, "frames.rgb")
        make_frames(frames)
        home = os.path.join(scratch, "home")
        mine, theirs = [], []
        for _ in range(ROUNDS):
            mine.append(ours(job, frames, os.path.join(scratch, "ours"), resources, home))
            theirs.append(ffmpeg(frames, os.path.join(scratch, "ffmpeg.mp4")))
        for name in ("ours.mp4", "ffmpeg.mp4"):
            count = frame_count(os.path.join(scratch, name))
            if count != FRAMES:
                print("video writer: %s holds %d frames, not %d" % (name, count, FRAMES))
                return 1
        sizes = [os.path.getsize(os.path.join(scratch, name)) / 1e6 for name in ("ours.mp4", "ffmpeg.mp4")]
        a, b = statistics.median(mine), statistics.median(theirs)
        print("video writer, %d frames of %d x %d, libx264 fast zerolatency qp 18 GOP 10 (median of %d rounds):"
              % (FRAMES, WIDTH, HEIGHT, ROUNDS))
        print("  %-28s %7.1f frames/s  (%.2f s, file %.1f MB)" % ("KeyFrameCaptureReceiver", FRAMES / a, a, sizes[0]))
        print("  %-28s %7.1f frames/s  (%.2f s, file %.1f MB)" % ("ffmpeg program", FRAMES / b, b, sizes[1]))
        print("  ratio ours / ffmpeg: %.2f (frames per second)" % (b / a))
    return 0


if __name__ == "__main__":
    sys.exit(main())
