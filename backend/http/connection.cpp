// The connection loop.
#include "backend/http/connection.h"

#include <exception>

#include "backend/http/exchange.h"
#include "backend/http/places.h"
#include "base/console.h"

namespace meridoka::http {

namespace {

// Runs one connection from its first request to its close: next_request yields a parsed head,
// dispatch picks the entry for its method, and may_read_next decides whether the loop goes round
// again. One Exchange serves the whole connection, so bytes read past one request are still there
// for the next.
void dispatch(Exchange& ex, const Methods& methods) {
  void (*fn)(Exchange&) = nullptr;
  const std::string& m = ex.method();
  if (m == "GET") fn = methods.get;
  else if (m == "POST") fn = methods.post;
  else if (m == "PUT") fn = methods.put;
  else if (m == "DELETE") fn = methods.del;
  // A method outside these four, HEAD included, ends here like a null entry. The error answer sets
  // close_connection, so the loop stops after it.
  if (!fn) return ex.answer_platform_error(501);
  fn(ex);
}

}  // namespace

void serve_connection(Conn& conn, std::string peer_ip, int peer_port, const Methods& methods) noexcept {
  try {
    Exchange ex(conn, peer_ip, peer_port);
    while (true) {
      switch (ex.next_request()) {
        // Nothing was asked, so the connection ends without an answer.
        case NextRequest::none: return;
        case NextRequest::too_long: return ex.answer_platform_error(431);
        case NextRequest::bad: return ex.answer_platform_error(400);
        case NextRequest::timed_out: return ex.answer_platform_error(408);
        case NextRequest::ready: break;
      }
      bool keep = ex.keep_alive_requested();
      // A connection being served is never shut down to make room for another.
      note_connection_busy(true);
      dispatch(ex, methods);
      note_connection_busy(false);
      // linger returns at once unless part of a request body may still be unread.
      if (!ex.may_read_next(keep)) return ex.linger();
    }
  } catch (const ConnectionLost&) {
    // The peer is gone: there is nobody left to answer, and nothing went wrong here.
  } catch (const std::exception& e) {
    base::console_err("----------------------------------------\nException occurred during processing of "
                      "request from ('" + peer_ip + "', " + std::to_string(peer_port) + ")\n" + e.what() +
                      "\n----------------------------------------\n");
  } catch (...) {
    base::console_err("----------------------------------------\nException occurred during processing of "
                      "request from ('" + peer_ip + "', " + std::to_string(peer_port) +
                      ")\n(not a standard exception)\n----------------------------------------\n");
  }
}

}  // namespace meridoka::http
