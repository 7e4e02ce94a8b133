// Reports what the page can do through the shell's channel, one log_error line per step.
(function () {
  'use strict';
  var ipc = window.__ZELK_IPC__;
  function report(step, value) {
    return ipc.invoke('log_error', { payload: { step: step, value: value } });
  }
  function outcome(promise) {
    // A refusal that names the interface's text comes as an Error of its text with `said`.
    return promise.then(function (v) { return { ok: v }; }, function (e) {
      return e instanceof Error && e.said ? { error: e.message, said: e.said } : { error: e };
    });
  }
  function listen(event, fn) {
    return ipc.invoke('plugin:event|listen', {
      event: event, target: { kind: 'Any' }, handler: ipc.transformCallback(fn),
    });
  }
  // A request to the body route made by hand: its status and answer.
  function routed(path, init) {
    return fetch(path, init).then(function (r) {
      return r.text().then(function (t) { return { status: r.status, answer: JSON.parse(t) }; });
    }, function (e) { return { failed: String(e) }; });
  }
  // A shard session written through the body route, piece by piece, then finished; and what the
  // route refuses, each answered.
  function bodyRoute() {
    var id = 'body-1';
    var write = function (segment, at, bytes, intent) {
      return outcome(ipc.invokeWithBody('downloads_shard_write',
        { intent_id: intent || id, segment_index: segment, piece_offset: at }, new Uint8Array(bytes)));
    };
    var octets = { 'Content-Type': 'application/octet-stream' };
    var out = {};
    return ipc.invoke('downloads_shard_start', {
      options: { intentId: id, fileName: 'body.bin', fileSize: 6, segmentSize: 4, totalSegments: 2 },
    }).then(function () {
      return write(0, 0, [1, 2, 3, 4]);
    }).then(function (r) {
      out.first = r.ok ? r.ok.completedSegments : r;
      // Raw bytes of every value, as a view into a larger buffer.
      var buffer = new Uint8Array([9, 5, 9]);
      return outcome(ipc.invokeWithBody('downloads_shard_write',
        { intent_id: id, segment_index: 1, piece_offset: 0 }, buffer.subarray(1, 2)));
    }).then(function () {
      return write(1, 1, [255]);
    }).then(function (r) {
      out.second = r.ok ? r.ok.completedSegments : r;
      return write(0, 0, [1], 'body-none');
    }).then(function (r) {
      out.no_session = r;
      return outcome(ipc.invokeWithBody('signer_sign_digest', { address: 'a' }, new Uint8Array(1)));
    }).then(function (r) {
      out.no_body_command = r;
      var q = '/native/downloads_shard_write?intent_id=' + id + '&segment_index=0&length=';
      return Promise.all([
        routed(q + '1', { method: 'POST', headers: { 'Content-Type': 'text/plain' }, body: 'x' }),
        routed(q + '1', { method: 'GET' }),
        routed(q + '1', { method: 'POST', headers: octets, body: new Uint8Array(2) }),
        routed(q + '999999999', { method: 'POST', headers: octets, body: new Uint8Array(1) }),
        routed(q + '1&data_base64=AA', { method: 'POST', headers: octets, body: new Uint8Array(1) }),
      ]);
    }).then(function (r) {
      out.refused = r;
      // A bundle's bytes read back as bytes, and the reads the route refuses.
      return ipc.invoke('uploads_begin_bundle', { file_name: 'read.bin' });
    }).then(function (bundle) {
      return ipc.invoke('uploads_append_bundle', { file_path: bundle.path, chunk_base64: 'AAEC/wc=' })
        .then(function () {
          return outcome(ipc.invokeForBytes('uploads_read_range', { file_path: bundle.path, offset: 1, length: 3 }));
        }).then(function (r) {
          out.read = r.ok ? Array.from(r.ok) : r;
          // Read again into a buffer of the page's: the bytes come written at its start.
          var into = new Uint8Array(8);
          return outcome(ipc.invokeForBytes('uploads_read_range', { file_path: bundle.path, offset: 0, length: 5 }, into))
            .then(function (again) {
              out.read_into = again.ok ? { bytes: Array.from(again.ok), in_place: again.ok.buffer === into.buffer } : again;
            });
        }).then(function () {
          var read = '/native/uploads_read_range?file_path=' + encodeURIComponent(bundle.path) + '&offset=0&length=';
          return Promise.all([
            outcome(ipc.invokeForBytes('uploads_read_range', { file_path: '/etc/passwd', offset: 0, length: 1 })),
            routed(read + '8388609', { method: 'GET' }),
            routed(read + '1', { method: 'POST', headers: octets, body: new Uint8Array(1) }),
          ]);
        });
    }).then(function (r) {
      out.read_refused = r;
      // As many reads at once as the route serves and keeps waiting: each is answered with its
      // bytes, none refused as busy.
      return ipc.invoke('uploads_begin_bundle', { file_name: 'together.bin' });
    }).then(function (bundle) {
      return ipc.invoke('uploads_append_bundle', { file_path: bundle.path, chunk_base64: 'AAEC/wc=' })
        .then(function () {
          var reads = [];
          for (var i = 0; i < 20; i++) {
            reads.push(outcome(ipc.invokeForBytes('uploads_read_range', { file_path: bundle.path, offset: i % 5, length: 1 })));
          }
          return Promise.all(reads);
        });
    }).then(function (r) {
      out.read_together = r.map(function (each) { return each.ok ? Array.from(each.ok) : each; });
      // As many writes at once as the route serves and keeps waiting: each segment is stored,
      // none refused as busy.
      return ipc.invoke('downloads_shard_start', {
        options: { intentId: 'body-together', fileName: 'together.bin', fileSize: 20, segmentSize: 1, totalSegments: 20 },
      });
    }).then(function () {
      var writes = [];
      for (var i = 0; i < 20; i++) {
        writes.push(outcome(ipc.invokeWithBody('downloads_shard_write',
          { intent_id: 'body-together', segment_index: i, piece_offset: 0 }, new Uint8Array([i]))));
      }
      return Promise.all(writes);
    }).then(function (r) {
      out.write_refused = r.filter(function (each) { return !each.ok; });
      return outcome(ipc.invoke('downloads_shard_finish', { intent_id: 'body-together' }));
    }).then(function (r) {
      out.write_together = r;
      return outcome(ipc.invoke('downloads_shard_finish', { intent_id: id }));
    }).then(function (r) {
      out.finished = r;
      return out;
    });
  }
  window.addEventListener('DOMContentLoaded', function () {
    if (!ipc) return;
    Promise.all([
      listen('deep-link', function (e) { report('deep-link', e.payload); }),
      listen('deep-link://new-url', function (e) { report('new-url', e.payload); }),
    ]).then(function (ids) {
      return Promise.all([
        outcome(ipc.invoke('app_version')),
        outcome(ipc.invoke('App_Version')),
        outcome(ipc.invoke('copy_secret', { ttl_ms: 5 })),
        outcome(ipc.invoke('plugin:deep-link|get_current')),
        outcome(ipc.invoke('downloads_shard_status')),
        outcome(ipc.invoke('set_backdrop', { color: '#1a2b3c' })),
        outcome(ipc.invoke('update_install', { url: 'https://x.test/a' })),
      ]).then(function (r) {
        var storage = false;
        try { localStorage.setItem('k', 'v'); storage = localStorage.getItem('k') === 'v'; } catch (e) {}
        // The clipboard through the commands: a secret copied with no time to live is read
        // back, then cleared a second later; and the links handed to the default program.
        ipc.invoke('copy_secret', { text: 's3cret', ttl_ms: 0 }).then(function (copied) {
          return ipc.invoke('read_clipboard_text').then(function (before) {
            setTimeout(function () {
              ipc.invoke('read_clipboard_text').then(function (after) {
                report('clipboard', { copied: copied, before: before, after: after });
              });
            }, 2500);
          });
        });
        // A wallet as the interface keeps it: its key sealed by the secret store, unlocked in
        // the native signer, then a digest signed there.
        var key = 'ac0974bec39a17e36ba4a6b4d238ff944bacb478cbed5efcae784d7bf4f2ff80';
        var digest = 'c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470';
        ipc.invoke('encrypt_secret', { plaintext: '0x' + key }).then(function (sealed) {
          return ipc.invoke('signer_unlock', { address: '', cipher: 'safe:' + sealed });
        }).then(function (unlocked) {
          return outcome(ipc.invoke('signer_sign_digest', { address: unlocked.address, digest_hex: digest }))
            .then(function (signature) {
              return ipc.invoke('signer_lock_all').then(function (locked) {
                report('wallet', { key: key, digest: digest, unlocked: unlocked, signature: signature, locked: locked });
              });
            });
        }, function (e) { report('wallet', { error: String(e) }); });
        Promise.all([
          outcome(ipc.invoke('open_external', { url: 'HTTPS://Example.COM/a b' })),
          outcome(ipc.invoke('open_external', { url: 'file:///etc/passwd' })),
          outcome(ipc.invoke('open_external', {})),
        ]).then(function (e) {
          // The downloads folder after the links, so the opener's record keeps their order.
          outcome(ipc.invoke('open_downloads_folder', {})).then(function (d) { report('external', e.concat([d])); });
        });
        // Saving a file as the interface's downloadBlob does: a link to a blob: URL of the page
        // with the name to save under, clicked, and the URL revoked at once. Twice, a second
        // apart, so the second finds the first's file there.
        function save(text) {
          var url = URL.createObjectURL(new Blob(['saved ' + text]));
          var link = document.createElement('a');
          link.href = url;
          link.download = '../季度 report.txt';
          document.body.appendChild(link);
          link.click();
          link.remove();
          URL.revokeObjectURL(url);
        }
        // A press in a drag region moves the window; one on a control inside it does not.
        var region = document.createElement('div');
        region.setAttribute('data-zelk-drag-region', 'deep');
        region.innerHTML = '<span class="title">ZelkWallet</span><button type="button">x</button>';
        document.body.appendChild(region);
        ['.title', 'button'].forEach(function (selector) {
          region.querySelector(selector).dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 1 }));
        });
        save('first');
        setTimeout(function () { save('second'); }, 1000);
        bodyRoute().then(function (b) { report('body', b); }, function (e) { report('body', { error: String(e) }); });
        return report('ready', {
          listeners: ids,
          version: r[0], unknown: r[1], copy_secret: r[2], start_links: r[3],
          shard_status: r[4], backdrop: r[5], update_install: r[6],
          inline_script_ran: !!window.inlineScriptRan,
          subtle: !!(window.crypto && window.crypto.subtle),
          secure: window.isSecureContext, storage: storage,
        });
      });
    });
  });
})();
