'use strict';
const showDashboard = () => {
  fetchAndRender('/api/wallets', 'dash-wallets', renderWalletList);
  fetchAndRender('/api/slks', 'dash-slks', (c, d) => renderSlkList(c, d, false));
  fetchAndRender('/api/requests', 'dash-requests',
    (c, d) => renderRequestList(c, (Array.isArray(d) ? d : []).filter((r) => isPending(r.status)), false));
  fetchAndRender('/api/status', 'dash-status', renderDaemonStatus);
};
showDashboard();
onPageRefresh(showDashboard);

(async () => {
  try {
    const answer = await getJson('/api/settings');
    if (answer && answer.ok === true && answer.data && answer.data.show_dashboard_animation === false) {
      document.getElementById('matrix-bg').style.display = 'none';
      if (window.zazuMatrixStop) window.zazuMatrixStop();
    }
  } catch (e) {
    // The animation stays.
  }
})();
