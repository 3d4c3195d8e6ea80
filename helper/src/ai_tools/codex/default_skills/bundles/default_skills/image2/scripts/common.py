"""Shared helpers for the image2 scripts: configuration, HTTP requests and saving results."""
import base64
import json
import os
import sys
import urllib.error
import urllib.request
import uuid
from pathlib import Path

DEFAULT_BASE_URL = "https://api.openai.com/v1"
DEFAULT_MODEL = "gpt-image-1"
TIMEOUT_SECONDS = 300


def config():
    key = os.environ.get("OPENAI_API_KEY", "").strip()
    if not key:
        sys.exit("OPENAI_API_KEY is not set")
    base = os.environ.get("OPENAI_BASE_URL", DEFAULT_BASE_URL).rstrip("/")
    model = os.environ.get("IMAGE2_MODEL", DEFAULT_MODEL)
    return key, base, model


def post(url, key, body, content_type):
    request = urllib.request.Request(url, data=body, method="POST")
    request.add_header("Authorization", "Bearer " + key)
    request.add_header("Content-Type", content_type)
    try:
        with urllib.request.urlopen(request, timeout=TIMEOUT_SECONDS) as response:
            return json.load(response)
    except urllib.error.HTTPError as error:
        detail = error.read().decode("utf-8", "replace")
        try:
            detail = json.loads(detail)["error"]["message"]
        except (ValueError, KeyError, TypeError):
            pass
        sys.exit("image request failed ({}): {}".format(error.code, detail))


def post_json(url, key, payload):
    return post(url, key, json.dumps(payload).encode("utf-8"), "application/json")


def post_multipart(url, key, fields, files):
    """fields: list of (name, text); files: list of (name, path)."""
    boundary = uuid.uuid4().hex
    parts = []
    for name, value in fields:
        parts.append(
            '--{}\r\nContent-Disposition: form-data; name="{}"\r\n\r\n{}\r\n'.format(
                boundary, name, value).encode("utf-8"))
    for name, path in files:
        data = Path(path).read_bytes()
        head = ('--{}\r\nContent-Disposition: form-data; name="{}"; filename="{}"\r\n'
                "Content-Type: image/png\r\n\r\n").format(boundary, name, Path(path).name)
        parts.append(head.encode("utf-8") + data + b"\r\n")
    parts.append("--{}--\r\n".format(boundary).encode("utf-8"))
    return post(url, key, b"".join(parts), "multipart/form-data; boundary=" + boundary)


def save_images(result, out):
    out = Path(out)
    out.parent.mkdir(parents=True, exist_ok=True)
    images = result.get("data") or []
    if not images:
        sys.exit("the API returned no image")
    saved = []
    for number, item in enumerate(images, start=1):
        target = out if len(images) == 1 else out.with_name(
            "{}-{}{}".format(out.stem, number, out.suffix))
        target.write_bytes(base64.b64decode(item["b64_json"]))
        saved.append(target)
    for path in saved:
        print(path)
    return saved
