"""Shared request code for the nano-banana-pro scripts (Gemini generateContent)."""
import base64
import json
import mimetypes
import os
import sys
import urllib.error
import urllib.request
from pathlib import Path

DEFAULT_BASE_URL = "https://generativelanguage.googleapis.com/v1beta"
DEFAULT_MODEL = "gemini-3-pro-image-preview"
TIMEOUT_SECONDS = 300


def config():
    key = (os.environ.get("GEMINI_API_KEY") or os.environ.get("GOOGLE_API_KEY") or "").strip()
    if not key:
        sys.exit("GEMINI_API_KEY is not set")
    base = os.environ.get("GEMINI_BASE_URL", DEFAULT_BASE_URL).rstrip("/")
    model = os.environ.get("NANO_BANANA_MODEL", DEFAULT_MODEL)
    return key, base, model


def image_part(path):
    mime = mimetypes.guess_type(str(path))[0] or "image/png"
    data = base64.b64encode(Path(path).read_bytes()).decode("ascii")
    return {"inline_data": {"mime_type": mime, "data": data}}


def generate(parts, aspect, resolution):
    key, base, model = config()
    payload = {
        "contents": [{"role": "user", "parts": parts}],
        "generationConfig": {
            "responseModalities": ["TEXT", "IMAGE"],
            "imageConfig": {"aspectRatio": aspect, "imageSize": resolution},
        },
    }
    request = urllib.request.Request(
        "{}/models/{}:generateContent".format(base, model),
        data=json.dumps(payload).encode("utf-8"), method="POST")
    request.add_header("x-goog-api-key", key)
    request.add_header("Content-Type", "application/json")
    try:
        with urllib.request.urlopen(request, timeout=TIMEOUT_SECONDS) as response:
            return json.load(response)
    except urllib.error.HTTPError as error:
        detail = error.read().decode("utf-8", "replace")
        try:
            detail = json.loads(detail)["error"]["message"]
        except (ValueError, KeyError, TypeError):
            pass
        sys.exit("Gemini request failed ({}): {}".format(error.code, detail))


def save_reply(reply, out):
    out = Path(out)
    out.parent.mkdir(parents=True, exist_ok=True)
    saved = []
    for candidate in reply.get("candidates", []):
        for part in candidate.get("content", {}).get("parts", []):
            if "text" in part:
                print(part["text"], file=sys.stderr)
            blob = part.get("inlineData") or part.get("inline_data")
            if blob:
                number = len(saved) + 1
                target = out if number == 1 else out.with_name(
                    "{}-{}{}".format(out.stem, number, out.suffix))
                target.write_bytes(base64.b64decode(blob["data"]))
                saved.append(target)
    if not saved:
        sys.exit("the reply held no image (blocked or unclear prompt)")
    for path in saved:
        print(path)
    return saved
