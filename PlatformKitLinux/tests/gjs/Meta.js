// The extension reads Meta only once the shell sends it something; starting needs none of it.
export default {};
