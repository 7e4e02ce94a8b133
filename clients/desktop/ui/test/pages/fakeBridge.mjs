// Stand-in until the interface's fake bridge can be injected: the pages run as in a
// plain browser, without a bridge object.
export async function installFakeBridge(_context) {}
