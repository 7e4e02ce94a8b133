// The governance portal (its report form is at "/#/report"): a web page the settings link to,
// not a chain gateway.
export const PORTAL_BASE = "https://portal.zelk.network";
