// What phones may do to the entries of the shared list: recall their own recent sends, delete,
// report a fetched file, cancel a file the PC offers. Each finds the entry by id in the
// listing and decides by its kind, sender and owner and by where the request comes from.
#pragma once

namespace meridoka::http {
class Exchange;
}

namespace meridoka::transfer {

// POST "/api/recall": a phone takes back what it sent itself, within the recall time.
void _recall(http::Exchange& app);
// POST "/api/delete": any entry, but a phone's entries only from the PC itself.
void _delete(http::Exchange& app);
// POST "/api/mark": the phone has fetched the entry.
void _mark(http::Exchange& app);
// POST "/api/dismiss": the phone cancels the download of a file of the PC.
void _dismiss(http::Exchange& app);
// DELETE with the entry's id as the last path segment: texts from anywhere, files only from
// the PC itself. The caller has checked the session.
void _delete_by_path(http::Exchange& app);

}  // namespace meridoka::transfer
