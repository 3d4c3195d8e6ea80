"""Poll a Seedance task until it ends and download the video."""
import argparse
import sys
import time
import urllib.request
from pathlib import Path

from ark import call

POLL_SECONDS = 10
LIMIT_SECONDS = 20 * 60


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--task", required=True)
    parser.add_argument("--out", required=True, help="MP4 file to write")
    args = parser.parse_args()

    deadline = time.monotonic() + LIMIT_SECONDS
    last = None
    while time.monotonic() < deadline:
        task = call("GET", "/contents/generations/tasks/" + args.task)
        status = task.get("status")
        if status != last:
            print("status:", status, file=sys.stderr)
            last = status
        if status == "succeeded":
            out = Path(args.out)
            out.parent.mkdir(parents=True, exist_ok=True)
            with urllib.request.urlopen(task["content"]["video_url"], timeout=300) as video:
                out.write_bytes(video.read())
            print(out)
            return
        if status in ("failed", "cancelled", "expired"):
            sys.exit("task {}: {}".format(status, task.get("error", {}).get("message", "")))
        time.sleep(POLL_SECONDS)
    sys.exit("task did not finish within 20 minutes; run wait_task.py again later")


if __name__ == "__main__":
    main()
