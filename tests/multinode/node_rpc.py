"""A stock http.client JSON-RPC client of a regression-test node, reading
the bearer token from the node's data directory, and a polling wait."""
import http.client
import json
import time


class Node:
    def __init__(self, port, data_dir):
        self.port = int(port)
        with open(data_dir + "/rpc.token") as f:
            self.token = f.read().strip()

    def raw(self, method, params):
        body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": method, "params": params})
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        conn.request("POST", "/", body=body,
                     headers={"Authorization": "Bearer " + self.token, "Content-Type": "application/json"})
        data = conn.getresponse().read().decode()
        conn.close()
        return data

    def reply(self, method, *params):
        return json.loads(self.raw(method, list(params)))

    def call(self, method, *params):
        reply = self.reply(method, *params)
        assert reply["error"] is None, (method, params, reply["error"])
        return reply["result"]

    def result_text(self, method, *params):
        """The result exactly as the node wrote it."""
        data = self.raw(method, list(params))
        head, tail = '{"jsonrpc":"2.0","id":1,"result":', ',"error":null}'
        assert data.startswith(head) and data.endswith(tail), (method, data)
        return data[len(head):-len(tail)]


def wait_for(what, predicate, limit=30.0, step=0.1):
    """The predicate's first true value; an assertion when `limit` passes."""
    until = time.monotonic() + limit
    while True:
        value = predicate()
        if value:
            return value
        assert time.monotonic() < until, "timed out waiting for " + what
        time.sleep(step)
