// Placeholder so that a folder without sources still forms a library.
namespace meridoka_empty_unit {}
