// The extension reads Shell only once the shell sends it something; starting needs none of it.
export default {};
