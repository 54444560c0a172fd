# A small environment server for the tests: stores what a client saves and
# answers a load with the network configuration document holding a "VE".
import http.server, sys, urllib.parse
from xml.sax.saxutils import escape, quoteattr

store = {}

class H(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass

    def do_POST(self):
        n = int(self.headers.get('Content-Length', '0'))
        form = urllib.parse.parse_qs(self.rfile.read(n).decode('latin-1'), keep_blank_values=True)
        one = lambda k: form.get(k, [''])[0]
        out = ''
        if 'stm' in form:
            xml = one('stm')
            store[('xml',)] = xml
        elif 'SAVE_ENVNAME' in form:
            key = (one('SAVE_PLAYER'), one('SAVE_ENVNAME'))
            values = store.setdefault(key, {})
            for k, v in form.items():
                if k not in ('SAVE_ENVNAME', 'SAVE_PLAYER'):
                    values[k] = v[0]
        elif 'ENVNAME' in form:
            if ('xml',) in store:
                out = '<R>' + store[('xml',)] + '</R>'
            else:
                key = (one('PLAYER'), one('ENVNAME'))
                body = ''.join('<V t="2" n=%s>%s</V>' % (quoteattr(k), escape(v))
                               for k, v in sorted(store.get(key, {}).items()))
                out = '<R><VE i=%s n=%s>%s</VE></R>' % (quoteattr(key[0]), quoteattr(key[1]), body)
        data = out.encode('latin-1')
        self.send_response(200)
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data)

http.server.HTTPServer(('127.0.0.1', int(sys.argv[1])), H).serve_forever()
