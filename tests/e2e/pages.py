# SPDX-License-Identifier: MIT
"""Pages served to the program in end-to-end tests."""
import json
import os

PAGE_PORT = int(os.environ.get("ORVANE_E2E_PAGE_PORT", "47811"))
HOME = "http://127.0.0.1:%d/" % PAGE_PORT

# Reports to the server with POST /report/<kind>; the body is JSON.
HOME_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Orvane test page</title>
<style>
 body { font: 18px sans-serif; background: #eef4ff; margin: 0; padding: 16px; }
 #drop { width: 420px; height: 160px; border: 3px dashed #335; margin-top: 12px;
         display: flex; align-items: center; justify-content: center; }
 button { font-size: 22px; padding: 12px 24px; }
 input { font-size: 20px; width: 360px; }
</style></head>
<body>
<h1 id="title">Orvane test page</h1>
<p id="selectable">orvane-clipboard-probe</p>
<p><input id="field" autocomplete="off"></p>
<p><button id="open" onclick="window.open('/child', '_blank')">Open window</button>
   <a id="next" href="/second">Second page</a></p>
<div id="drop">Drop a file here</div>
<script>
function report(kind, data) {
  fetch('/report/' + kind, {method: 'POST', body: JSON.stringify(data)});
}
window.addEventListener('load', function () {
  var value = '__SET__';
  if (value) {
    document.cookie = 'probe_' + value + '=' + value + '; max-age=864000; path=/';
    localStorage.setItem('probe_' + value, value);
  }
  var storage = {};
  for (var i = 0; i < localStorage.length; i++) {
    var key = localStorage.key(i);
    storage[key] = localStorage.getItem(key);
  }
  var rects = {};
  ['selectable', 'field', 'open', 'next', 'drop'].forEach(function (id) {
    var r = document.getElementById(id).getBoundingClientRect();
    rects[id] = [r.left, r.top, r.width, r.height];
  });
  report('load', {href: location.href, cookie: document.cookie, storage: storage,
                  innerHeight: window.innerHeight, rects: rects});
});
// What reached the page: the field's value after each edit, and every key
// pressed with Ctrl (the menu bar displays such shortcuts without taking them).
document.getElementById('field').addEventListener('input', function (e) {
  report('field', {value: e.target.value});
});
document.addEventListener('keydown', function (e) {
  if (e.ctrlKey && e.key.length == 1) report('key', {key: e.key.toLowerCase(), shift: e.shiftKey});
});
var drop = document.getElementById('drop');
document.addEventListener('dragover', function (e) { e.preventDefault(); });
document.addEventListener('dragenter', function (e) {
  report('dragenter', {types: Array.prototype.slice.call(e.dataTransfer.types)});
});
// A drop is reported with each file's name, type, size and SHA-256, read as
// an upload would read them, its bytes in hex when the drop is small, and
// the element it landed on.
function hex(buffer) {
  return Array.prototype.map.call(new Uint8Array(buffer), function (x) {
    return (x < 16 ? '0' : '') + x.toString(16);
  }).join('');
}
document.addEventListener('drop', function (e) {
  e.preventDefault();
  var files = Array.prototype.slice.call(e.dataTransfer.files);
  var names = files.map(function (f) { return f.name; });
  var types = Array.prototype.slice.call(e.dataTransfer.types);
  var uris = e.dataTransfer.getData('text/uri-list');
  if (names.length) drop.textContent = 'Received: ' + names.join(', ');
  Promise.all(files.map(function (f) { return f.arrayBuffer(); })).then(function (buffers) {
    var total = buffers.reduce(function (sum, b) { return sum + b.byteLength; }, 0);
    return Promise.all(buffers.map(function (b) {
      return crypto.subtle.digest('SHA-256', b).then(hex);
    })).then(function (digests) {
      report('drop', {files: names, types: types, uris: uris, target: e.target.id,
                      mime: files.map(function (f) { return f.type; }),
                      sizes: buffers.map(function (b) { return b.byteLength; }),
                      sha256: digests,
                      contents: total <= 65536 ? buffers.map(hex) : null});
    });
  });
});
</script>
</body></html>
"""

SECOND_PAGE = """<!DOCTYPE html>
<html><head><title>Second page</title></head>
<body style="background:#fff4e0"><h1>Second page</h1>
<script>fetch('/report/load', {method: 'POST', body: JSON.stringify({href: location.href})});</script>
</body></html>
"""

CHILD_PAGE = """<!DOCTYPE html>
<html><head><title>Child window</title></head>
<body style="background:#e8ffe8"><h1>Child window</h1>
<script>
window.addEventListener('load', function () {
  fetch('/report/child', {method: 'POST',
                          body: JSON.stringify({innerHeight: window.innerHeight})});
});
</script>
</body></html>
"""


def routes(state=None):
    """Routes for PageServer. When state["set"] holds a value, the home page
    stores it as the cookie and localStorage entry probe_<value>."""
    state = state if state is not None else {}
    html = {"Content-Type": "text/html; charset=utf-8"}
    return {
        "/": (200, html, lambda handler: HOME_PAGE.replace("__SET__", state.get("set", ""))),
        "/second": (200, html, SECOND_PAGE),
        "/child": (200, html, CHILD_PAGE),
    }


def reports(server, kind):
    return [json.loads(body) for body in server.beacons("/report/" + kind)]
