'use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  const enc = encodeURIComponent;
  const WRAPPED_SOL = 'So11111111111111111111111111111111111111112';
  const pathId = $('page-id').dataset.id;
  // The wallet's whole identifier once the details have loaded; until then
  // the identifier from the path.
  let walletId = pathId;
  let walletAddress = null;
  let walletName = '';
  // "cleartext", "password" or "keyfile" once the details have loaded.
  let protection = '';
  // The wallet's explorer template as the daemon gave it ("{tx}" stands for
  // the signature), once the details have loaded.
  let explorerTemplate = null;
  // The network the wallet's endpoint serves, as the details name it, and
  // its chain id from the same details ('' while it is not known).
  let walletNetwork = '';
  let walletChain = '';

  for (const tab of document.querySelectorAll('.tab[data-tab-group="wallet"]')) {
    tab.addEventListener('click', () => switchTab('wallet', tab.dataset.tab));
  }

  function copyBox(text, title) {
    return el('div', { class: 'address-copy', title: title, onclick: () => copyToClipboard(text) }, text + ' \u{1F4CB}');
  }

  // ---- Header, receive tab, settings prefill ----

  function renderHeader(c, w) {
    walletId = w.id || pathId;
    walletAddress = w.address;
    walletName = w.name || '';
    protection = String(w.protection_level || '').toLowerCase();
    explorerTemplate = w.explorer_tx_url || null;
    walletNetwork = networkName(w);
    walletChain = w.dapp_chain_id ? String(w.dapp_chain_id) : '';
    c.replaceChildren(el('div', { style: 'display:flex;justify-content:space-between;align-items:flex-start;gap:1rem;flex-wrap:wrap' },
      el('div', { style: 'min-width:0;flex:1' },
        el('div', { style: 'font-size:1.25rem;font-weight:600;color:var(--ctp-blue)' }, w.name),
        copyBox(w.address, 'Click to copy'),
        el('div', { class: 'wallet-network', style: 'font-size:0.75rem;color:var(--ctp-overlay0)' }, networkName(w))),
      el('div', { style: 'text-align:right' },
        el('div', { class: 'balance', id: 'wallet-balance', style: 'font-size:1.5rem;color:var(--ctp-green)' },
          solBalanceText(w)),
        el('div', { class: 'balance-age', id: 'balance-age', style: 'font-size:0.75rem;color:var(--ctp-yellow)' }, balanceNote),
        el('button', { class: 'btn', type: 'button', id: 'refresh-btn', onclick: refreshBalance }, 'Refresh'))));

    // The cluster the wallet is on (the daemon's answer), so that saving the
    // other settings keeps it there.
    const cluster = $('set-cluster');
    const current = w.cluster || w.custom_cluster;
    if (current) {
      if (![...cluster.options].some((o) => o.value === current)) {
        cluster.appendChild(el('option', { value: current }, current));
      }
      cluster.value = current;
    }
    if (w.custom_rpc_url) $('set-rpc').value = w.custom_rpc_url;
    $('set-refresh').value = w.auto_refresh_secs ? String(w.auto_refresh_secs) : '0';

    // The QR code is drawn by this program's own server: the address never
    // leaves the machine.
    $('wallet-receive').replaceChildren(el('div', { class: 'qr-container' },
      el('img', {
        src: '/qr.svg?data=' + enc(w.address), alt: 'QR', width: 160, height: 160, id: 'receive-qr',
        style: 'width:160px;height:160px;border-radius:6px;background:var(--ctp-text);padding:8px;box-sizing:content-box',
      }),
      el('div', { style: 'min-width:0;flex:1' },
        el('div', { style: 'font-weight:600;margin-bottom:0.25rem' }, 'Deposit Address'),
        copyBox(w.address, 'Click to copy'),
        el('div', { style: 'font-size:0.75rem;color:var(--ctp-overlay0);margin-top:0.5rem' },
          'Send SOL or SPL tokens to this address on ' + networkName(w) + '.'))));
  }

  // ---- History ----

  // The amount as the API gives it: a chain record's text as it is, a stored
  // row's base units in its asset's decimals (SOL's 9 without a mint; a
  // token's raw units when its decimals are unknown); null when the entry
  // has none.
  function historyAmount(tx) {
    if (tx.amount === undefined || tx.amount === null || tx.amount === '') return null;
    if (typeof tx.amount !== 'number') return String(tx.amount);
    if (!Number.isFinite(tx.amount)) return null;
    const d = Number(tx.decimals);
    if (Number.isInteger(d) && d >= 0 && d <= 255) {
      const text = baseUnitsText(tx.amount, d);
      // An amount reads in all its asset's decimals (SOL's 9), as the
      // terminal and agents show it.
      if (d === 0) return text;
      const [whole, frac = ''] = text.split('.');
      return whole + '.' + frac.padEnd(d, '0');
    }
    if (tx.token_mint) return String(Math.trunc(tx.amount)) + ' raw units of';
    const [whole, frac = ''] = baseUnitsText(tx.amount, 9).split('.');
    return whole + '.' + frac.padEnd(9, '0');
  }

  function historyDirection(tx) {
    const d = String(tx.direction || '').toLowerCase();
    if (d === 'received' || d === 'in' || d === 'incoming') return 'Received';
    if (d === 'sent' || d === 'out' || d === 'outgoing') return 'Sent';
    return tx.direction ? String(tx.direction) : 'Unknown';
  }

  function renderHistory(c, txs) {
    if (!Array.isArray(txs) || txs.length === 0) {
      c.replaceChildren(emptyBlock('No transactions yet'));
      return;
    }
    // The daemon answers its stored history, each entry marked, when the
    // chain cannot be reached.
    const stale = txs.some((tx) => tx.stale === true)
      ? el('div', { class: 'history-stale', style: 'color:var(--ctp-yellow);font-size:0.75rem' },
        'Stored history: the network could not be reached')
      : null;
    c.replaceChildren(...(stale ? [stale] : []), ...txs.map((tx) => {
      const dir = historyDirection(tx);
      const colour = dir === 'Received' ? 'green' : dir === 'Sent' ? 'red' : 'overlay1';
      const amount = historyAmount(tx);
      const unit = tx.token_symbol ? String(tx.token_symbol)
        : tx.token_mint ? String(tx.token_mint).slice(0, 8) + '...' : 'SOL';
      const sig = tx.signature ? String(tx.signature) : '';
      return el('div', { class: 'list-item' },
        el('div', { class: 'list-item-main' },
          el('div', {},
            el('span', { class: 'tx-direction', style: 'color:var(--ctp-' + colour + ')' }, dir + ' '),
            el('span', { class: 'tx-row-amount', style: 'color:var(--ctp-' + colour + ')' },
              amount === null ? 'no amount recorded' : amount + ' ' + unit),
            tx.success === false ? el('span', { class: 'tx-failed' }, ' (failed)') : null,
            tx.counterparty ? el('span', { class: 'tx-counterparty', title: tx.counterparty },
              (dir === 'Received' ? ' from ' : ' to ') + String(tx.counterparty).slice(0, 8) + '...') : null),
          sig ? el('div', { class: 'wallet-address', title: sig }, explorerLink(sig, explorerUrl(explorerTemplate, sig))) : null),
        el('div', { class: 'list-item-side request-time' },
          tx.timestamp ? new Date(Number(tx.timestamp) * 1000).toLocaleString() : ''));
    }));
  }

  // What the header says of the balance's age: nothing for a figure just
  // read from the chain; the time it was read when the daemon answered its
  // stored figure.
  let balanceNote = 'Reading the balance...';

  function ageNote(b) {
    if (b.balance_unknown === true) return 'never read on this network (the network could not be reached)';
    if (b.stale !== true) return '';
    const when = b.as_of ? new Date(b.as_of) : null;
    return when && !isNaN(when.getTime())
      ? 'as of ' + when.toLocaleString() + ' (the network could not be reached)'
      : 'stored figure (the network could not be reached)';
  }

  function showBalanceNote() {
    const note = $('balance-age');
    if (note) note.textContent = balanceNote;
  }

  // A reading of the balance (a refresh's answer, or the daemon's
  // announcement after money moved) in the header.
  function showBalance(b) {
    balanceNote = ageNote(b);
    const figure = $('wallet-balance');
    if (figure && b.balance_sol !== undefined) figure.textContent = solBalanceText(b);
  }

  // The daemon reads the balance from the chain; the header shows it, with
  // its age when only the stored figure could be answered.
  async function refreshBalanceFigure() {
    let a;
    try {
      a = await postJson('/api/wallets/' + enc(walletId) + '/refresh', {});
    } catch (e) {
      a = undefined;
    }
    if (a && a.ok === true && a.data) {
      showBalance(a.data);
    } else {
      balanceNote = 'stored figure: ' + friendlyError(a && a.error);
    }
    showBalanceNote();
  }

  // After anything that moves funds: the daemon reads the balance again,
  // and the header and the history show it.
  async function reloadBalance() {
    await refreshBalanceFigure();
    fetchAndRender('/api/wallets/' + enc(walletId), 'wallet-header', renderHeader);
    fetchAndRender('/api/wallets/' + enc(walletId) + '/transactions', 'wallet-history', renderHistory);
    fetchAndRender('/api/wallets/' + enc(walletId) + '/tokens', 'wallet-tokens', (c, d) => {
      renderTokenList(c, d);
      fillTokenChoices(d);
    });
  }

  // A wallet stored without a password is unlocked without asking; true
  // when that worked.
  async function unlockCleartext(id) {
    if (protection !== 'cleartext') return false;
    const a = await directPost('/api/wallets/unlock', { wallet_id: id, password: '' });
    return !!a && a.ok === true;
  }

  // ---- Token choices ----

  // What the wallet holds of each token, by mint, as the last list read:
  // the decimals amounts are checked with, and whether an account of the
  // token exists.
  let held = new Map();

  function choiceLabel(t) {
    return (t.symbol || String(t.mint || '').slice(0, 8)) + ' (' + balanceText(t.balance) + ')';
  }

  // Refilled after every send with the new balances; what was chosen stays
  // chosen while the wallet still holds it (a custom mint stays too).
  function fillTokenChoices(tokens) {
    const list = Array.isArray(tokens) ? tokens : [];
    held = new Map(list.map((t) => [t.mint, t]));
    const select = $('token-select');
    const keep = (s) => {
      const before = s.value;
      return () => {
        if (before && [...s.options].some((o) => o.value === before)) s.value = before;
      };
    };
    const restoreToken = keep(select);
    if (list.length) {
      select.replaceChildren(el('option', { value: '' }, 'Select token...'),
        ...list.map((t) => el('option', { value: t.mint }, choiceLabel(t))));
    } else {
      select.replaceChildren(el('option', { value: '' }, 'No tokens available'));
    }
    restoreToken();
    for (const id of ['swap-from', 'swap-to']) {
      const s = $(id);
      const customs = [...s.options].filter((o) => o.textContent.endsWith('... (custom)'));
      const restore = keep(s);
      s.replaceChildren(el('option', { value: WRAPPED_SOL }, 'SOL (native)'),
        ...list.map((t) => el('option', { value: t.mint }, choiceLabel(t))),
        ...customs.filter((o) => !list.some((t) => t.mint === o.value)),
        el('option', { value: 'custom' }, 'Custom mint...'));
      restore();
    }
  }

  for (const id of ['swap-from', 'swap-to']) {
    const select = $(id);
    select.addEventListener('change', () => {
      if (select.value !== 'custom') return;
      const answer = prompt('Enter token mint address:');
      const mint = answer ? answer.trim() : '';
      if (!mint) {
        select.selectedIndex = 0;
        return;
      }
      const custom = select.options[select.options.length - 1];
      select.insertBefore(el('option', { value: mint }, mint.slice(0, 8) + '... (custom)'), custom);
      select.value = mint;
    });
  }

  // ---- Send SOL and Send Token ----

  // A locked wallet waiting for its password on one form: the password is
  // asked in that form, and the next press unlocks with it and then runs
  // the form's normal path again from what the fields hold at that moment
  // (read, confirm, send once).
  function passwordStep(groupId, inputId, resultId, texts) {
    let locked = null;
    return {
      ask(walletIdToUnlock) {
        locked = walletIdToUnlock;
        $(groupId).hidden = false;
        setLine(resultId, texts.passwordRequired, 'yellow');
      },
      // True when nothing waits for a password or the wallet is now unlocked.
      async settle() {
        if (locked === null) return true;
        const password = $(inputId).value;
        if (!password) {
          showToast('Enter password', 'error');
          return false;
        }
        setLine(resultId, texts.unlocking);
        const a = await directPost('/api/wallets/unlock', { wallet_id: locked, password: password });
        if (!a) {
          setLine(resultId, '');
          return false;
        }
        if (a.ok !== true) {
          setLine(resultId, (texts.unlockFailed ? texts.unlockFailed + ': ' : '') + friendlyError(a.error), 'red');
          return false;
        }
        locked = null;
        $(inputId).value = '';
        $(groupId).hidden = true;
        setLine(resultId, '');
        return true;
      },
    };
  }

  const OFF_CURVE_WARNING = 'Warning: this address is off the Ed25519 curve: no private key exists for it '
    + '(a program or derived account). What is sent there can never be moved by a key.';
  const OFF_CURVE_AGAIN = 'Really send to an address that no key controls? This cannot be undone.\n\n';

  // True when the recipient is an address off the curve (the page's server
  // tells); false for any other, and when it cannot tell.
  async function offCurve(recipient) {
    try {
      const a = await getJson('/api/address-check?address=' + enc(recipient));
      return !!a && a.ok === true && !!a.data && a.data.valid === true && a.data.on_curve === false;
    } catch (e) {
      return false;
    }
  }

  // What else a send takes from the wallet besides its amount, read by the
  // daemon as it would build the send: { fee, rent } in lamports, or
  // { refusal }: the daemon's refusal of the send, or why what it takes
  // cannot be read (then nothing is confirmed or sent).
  async function sendCost(values) {
    const a = await directPost('/api/wallets/send/cost', { wallet_id: walletId, ...values });
    if (!a) return { refusal: 'Not sent: what the send takes from the wallet could not be read (no answer).' };
    const d = a.data || {};
    if (a.ok !== true) return { refusal: friendlyError(a.error || 'what the send takes could not be read') };
    if (!Number.isSafeInteger(d.fee) || !Number.isSafeInteger(d.rent)) {
      return { refusal: 'Not sent: what the send takes from the wallet could not be read (an answer without it).' };
    }
    return { fee: d.fee, rent: d.rent };
  }

  // The confirmation's words for what else leaves the wallet, as an agent's
  // approval names them.
  function costLines(cost, token) {
    const sol = (lamports) => baseUnitsText(BigInt(lamports), 9) + ' SOL';
    let line = 'Also leaves the wallet: the network fee of ' + sol(cost.fee);
    if (cost.rent > 0) line += ' and ' + sol(cost.rent) + ' rent to open the recipient\'s account of this token';
    else if (token) line += ' (the recipient holds an account of this token: no rent)';
    return line + '.';
  }

  // One send form: what it reads, where it posts and its texts. What else
  // leaves the wallet is read and named in the confirmation, and the send
  // carries it: the daemon sends nothing that would take more (it says what
  // it would take now, and the next press confirms that). The send carries
  // the network the confirmation named too: the daemon sends nothing on
  // another.
  function sendForm(f) {
    const step = passwordStep(f.passwordGroup, f.password, f.result, f.texts);
    onePressAtATime($(f.button), async () => {
      if (!(await step.settle())) return;
      const values = f.read();
      if (!values) return;
      // Nothing is confirmed that would be refused: the recipient is an
      // address, or a contact's name (then its address is what is sent to).
      const to = await resolveRecipient(values.recipient);
      if (!to.address) {
        setLine(f.result, to.refusal, 'red');
        showToast(to.refusal, 'error');
        return;
      }
      values.recipient = to.address;
      const cost = await sendCost(values);
      if (cost.refusal) {
        setLine(f.result, cost.refusal, 'red');
        showToast(cost.refusal, 'error');
        return;
      }
      // A recipient that no key controls is warned of, and confirmed twice.
      const keyless = await offCurve(values.recipient);
      const chain = walletChain;
      const text = f.confirmText(values, to.label) + '\n\n' + costLines(cost, values.mint !== undefined);
      if (!confirm(shown(text + (keyless ? '\n\n' + OFF_CURVE_WARNING : '')))) return;
      if (keyless && !confirm(shown(OFF_CURVE_AGAIN + values.recipient + '?'))) return;
      await send({ ...values, confirmed_costs: cost.fee + cost.rent, confirmed_chain_id: chain }, true);
    });

    // `again`: a wallet without a password is unlocked and the same send,
    // already confirmed, runs once more.
    async function send(values, again) {
      setLine(f.result, f.texts.sending);
      const a = await directPost(f.path, { wallet_id: walletId, ...values });
      if (!a || a.outcome_unknown === true) {
        setLine(f.result, notConfirmedText(a ? a.error : 'the connection broke'), 'yellow');
        return;
      }
      if (a.ok === true) {
        setLine(f.result, 'Sent! TX: ' + String((a.data || {}).signature || '').slice(0, 20) + '...', 'green');
        showToast(f.texts.sent);
        reloadBalance();
        return;
      }
      if (a.password_required === true) {
        const locked = a.wallet_id || walletId;
        if (again && await unlockCleartext(locked)) {
          await send(values, false);
          return;
        }
        // Nothing is kept of this press: the next one reads the form again.
        step.ask(locked);
        return;
      }
      setLine(f.result, friendlyError(a.error || f.texts.failed), 'red');
    }
  }

  // The wallet, and the network it is on as the details last said.
  function fromText() {
    return (walletName ? ' from ' + walletName : '') + (walletNetwork ? ' on ' + walletNetwork : '');
  }

  sendForm({
    button: 'send-btn', result: 'send-result', passwordGroup: 'send-password-group', password: 'send-password',
    path: '/api/wallets/send',
    read: () => {
      const recipient = $('send-recipient').value.trim();
      const typed = $('send-amount').value.trim();
      if (!recipient || !typed) {
        showToast('Fill in recipient and amount', 'error');
        return null;
      }
      const bad = amountRefusal(typed, 9, 'SOL');
      if (bad) {
        showToast(bad, 'error');
        return null;
      }
      return { recipient: recipient, amount: plainDecimal(typed) };
    },
    confirmText: (v, to) => 'Send ' + v.amount + ' SOL' + fromText() + '\nto ' + to + '?',
    texts: {
      sending: 'Sending...', sent: 'Transaction sent!', failed: 'Send failed',
      passwordRequired: 'Password required — enter password and try again',
      unlocking: 'Unlocking wallet...', unlockFailed: 'Unlock failed',
    },
  });

  sendForm({
    button: 'token-btn', result: 'token-result', passwordGroup: 'token-password-group', password: 'token-password',
    path: '/api/wallets/send-token',
    read: () => {
      const mint = $('token-select').value;
      const recipient = $('token-recipient').value.trim();
      const typed = $('token-amount').value.trim();
      if (!mint || !recipient || !typed) {
        showToast('Fill all fields', 'error');
        return null;
      }
      const token = held.get(mint);
      const bad = amountRefusal(typed, token ? Number(token.decimals) : null, token ? tokenLabel(token) : 'the token');
      if (bad) {
        showToast(bad, 'error');
        return null;
      }
      return { mint: mint, recipient: recipient, amount: plainDecimal(typed) };
    },
    confirmText: (v, to) => {
      const option = $('token-select').selectedOptions[0];
      const label = option ? option.textContent.replace(/ \(.*\)$/, '') : v.mint;
      return 'Send ' + v.amount + ' ' + label + ' (mint ' + v.mint + ')' + fromText() + '\nto ' + to + '?';
    },
    texts: {
      sending: 'Sending token...', sent: 'Token sent!', failed: 'Failed',
      passwordRequired: 'Password required', unlocking: 'Unlocking...', unlockFailed: 'Unlock failed',
    },
  });

  // ---- Swap ----

  // The slippage a swap runs with when it names none, as the daemon says:
  // shown at first, and taken when the field is empty.
  const DEFAULT_SLIPPAGE_BPS = Number($('swap-slippage').dataset.defaultBps);
  $('swap-slippage').value = String(DEFAULT_SLIPPAGE_BPS / 100);

  // The slippage as typed, in basis points (hundredths of a percent), the
  // daemon's default when the field is empty; null, and the toast says why,
  // when it cannot be sent as typed: a swap never runs with a slippage other
  // than the one shown.
  function slippageBps() {
    const typed = String($('swap-slippage').value || '').trim();
    if (!typed) return DEFAULT_SLIPPAGE_BPS;
    const m = /^(\d*)(?:\.(\d*))?$/.exec(typed);
    const frac = m ? (m[2] || '').replace(/0+$/, '') : '';
    const bps = m && /\d/.test(typed) && frac.length <= 2
      ? Number(m[1] || '0') * 100 + Number((frac + '00').slice(0, 2)) : NaN;
    if (!(bps >= 1 && bps <= 9999)) {
      showToast('Slippage ' + typed + ' % cannot be used: it must be between 0.01 % and 99.99 %, in steps of 0.01 %.',
        'error');
      return null;
    }
    return bps;
  }

  // The fee of the one signature a swap asks for (a route may add a
  // priority fee on top).
  const SIGNATURE_FEE_SOL = '0.000005';

  // A token of the swap form as the person reads it: SOL, the symbol of a
  // token the wallet holds, else the start of its mint.
  function unitOf(mint) {
    if (mint === WRAPPED_SOL) return 'SOL';
    return tokenLabel(held.get(mint) || { mint: mint });
  }

  // What the quote binds and costs, as the confirmation says it: what is
  // expected and the least the swap may deliver (in the output's units),
  // the reference it was checked against or plainly that none could check
  // it, and what the wallet pays in SOL on top.
  function quoteLines(q, unit) {
    const lines = [q.platform + ' quote: ' + q.out_amount + ' ' + unit + ' expected, at least ' + q.min_out + ' ' + unit
      + ' (max slippage ' + (q.slippage_bps / 100) + '%)'];
    if (q.reference_out_amount) {
      lines.push(q.reference_platform + ' quotes ' + q.reference_out_amount + ' ' + unit + ' for the same amount.');
    } else {
      lines.push('No independent quote could check this price (' + (q.unchecked || 'no reason given')
        + '): nothing but this quote says what the tokens are worth. The least you get is ' + q.min_out + ' ' + unit + '.');
    }
    // The rent of the output account, as the chain gives it, when the
    // wallet holds none of the token yet.
    const rent = Number.isSafeInteger(q.output_account_rent) && q.output_account_rent > 0
      ? baseUnitsText(BigInt(q.output_account_rent), 9) : null;
    lines.push('On top, in SOL: the network fee (at least ' + SIGNATURE_FEE_SOL + ' SOL; the route may add a priority fee)'
      + (rent ? ' and ' + rent + ' SOL rent to open the wallet\'s ' + unit
        + ' account (kept in that account; returned when it is closed)' : '') + '.');
    return lines;
  }

  // The swap form as it stands: null (and the toast says why) when it
  // cannot be quoted.
  function swapForm() {
    const from = $('swap-from').value;
    const to = $('swap-to').value;
    const typed = $('swap-amount').value.trim();
    if (!from || !to || from === 'custom' || to === 'custom' || !typed) {
      showToast('Fill all swap fields', 'error');
      return null;
    }
    if (from === to) {
      showToast('From and To are the same token: choose two different tokens.', 'error');
      return null;
    }
    const token = held.get(from);
    const decimals = from === WRAPPED_SOL ? 9 : token ? Number(token.decimals) : null;
    const bad = amountRefusal(typed, decimals, unitOf(from));
    if (bad) {
      showToast(bad, 'error');
      return null;
    }
    const slippage = slippageBps();
    if (slippage === null) return null;
    return { from: from, to: to, amount: plainDecimal(typed), slippage: slippage };
  }

  const sameForm = (a, b) => a.from === b.from && a.to === b.to && a.amount === b.amount && a.slippage === b.slippage;

  const swapStep = passwordStep('swap-password-group', 'swap-password', 'swap-result', {
    passwordRequired: 'Password required', unlocking: 'Unlocking...', unlockFailed: 'Unlock failed',
  });
  onePressAtATime($('swap-btn'), async () => {
    if (!(await swapStep.settle())) return;
    const form = swapForm();
    if (!form) return;
    setLine('swap-result', 'Getting a quote...');
    const q = await directPost('/api/wallets/swap/quote', {
      wallet_id: walletId, input_mint: form.from, output_mint: form.to, amount: form.amount, slippage_bps: form.slippage,
    });
    if (!q) {
      setLine('swap-result', '');
      return;
    }
    if (q.ok !== true) {
      setLine('swap-result', friendlyError(q.error || 'Quote failed'), 'red');
      return;
    }
    // The quote is for the form as it was asked: a form changed since (the
    // slippage, say) is quoted again, never swapped with values no one saw.
    const now = swapForm();
    if (!now || !sameForm(form, now)) {
      setLine('swap-result', 'The form changed while the quote was on its way: press Swap again for a quote of what it '
        + 'shows now.', 'yellow');
      return;
    }
    const quote = q.data || {};
    const unit = unitOf(form.to);
    // A quote that binds no output at all is never offered.
    if (!(Number(quote.min_out_amount) > 0)) {
      setLine('swap-result', 'Swap refused: this quote promises at least 0 ' + unit + ', that is nothing in return. Try a '
        + 'larger amount or another pair.', 'red');
      return;
    }
    const lines = quoteLines(quote, unit);
    setLine('swap-result', lines.join(' '));
    const chain = walletChain;
    if (!confirm(shown('Swap ' + form.amount + ' ' + unitOf(form.from) + fromText() + '\ninto ' + unit + '?\n\n'
      + lines.join('\n')))) return;
    // The minimum shown binds the swap: a fresh quote promising less is
    // refused; and so does the network named.
    await runSwap(form, quote.min_out_amount, chain, true);
  });

  async function runSwap(form, minOut, chain, again) {
    setLine('swap-result', 'Swapping...');
    const a = await directPost('/api/wallets/swap', {
      wallet_id: walletId, input_mint: form.from, output_mint: form.to, amount: form.amount, slippage_bps: form.slippage,
      min_out_amount: minOut, confirmed_chain_id: chain,
    });
    if (!a || a.outcome_unknown === true) {
      setLine('swap-result', notConfirmedText(a ? a.error : 'the connection broke'), 'yellow');
      return;
    }
    if (a.ok === true) {
      setLine('swap-result', 'Swap done! TX: ' + String((a.data || {}).signature || '').slice(0, 20) + '...', 'green');
      showToast('Swap successful!');
      reloadBalance();
      return;
    }
    if (a.password_required === true) {
      const locked = a.wallet_id || walletId;
      if (again && await unlockCleartext(locked)) {
        await runSwap(form, minOut, chain, false);
        return;
      }
      swapStep.ask(locked);
      return;
    }
    setLine('swap-result', friendlyError(a.error || 'Swap failed'), 'red');
  }

  // ---- Header and settings actions ----

  async function refreshBalance() {
    showToast('Refreshing balance...');
    await reloadBalance();
  }

  $('set-save').addEventListener('click', async () => {
    const rpc = $('set-rpc').value.trim();
    const secs = Number($('set-refresh').value);
    const res = await apiPost('/api/wallets/settings', {
      wallet_id: walletId,
      cluster: $('set-cluster').value,
      custom_rpc_url: rpc ? rpc : null,
      auto_refresh_secs: Number.isFinite(secs) && secs > 0 ? Math.floor(secs) : 0,
    });
    if (!res) return;
    setLine('set-status', 'Saved', 'green');
    setTimeout(() => setLine('set-status', ''), 2000);
  });

  $('rename-btn').addEventListener('click', async () => {
    const name = $('rename-input').value.trim();
    if (!name) {
      showToast('Enter new name', 'error');
      return;
    }
    const res = await apiPost('/api/wallets/rename', { wallet_id: walletId, new_name: name });
    if (!res) return;
    showToast('Renamed');
    // Its details read again in place: the other tabs keep what they hold.
    fetchAndRender('/api/wallets/' + enc(walletId), 'wallet-header', renderHeader);
  });

  // What deleting loses, read afresh from the chain: the SOL balance (null
  // when it could not be read now: a stored figure is no proof the wallet
  // is empty) and the tokens it holds (null when they could not be read).
  async function holdings() {
    const answer = async (url, body) => {
      try {
        const a = body === undefined ? await getJson(url) : await postJson(url, body);
        return a && a.ok === true ? a.data : null;
      } catch (e) {
        return null;
      }
    };
    const b = await answer('/api/wallets/' + enc(walletId) + '/refresh', {});
    const tokens = await answer('/api/wallets/' + enc(walletId) + '/tokens');
    const read = b && b.stale !== true && b.balance_unknown !== true && b.balance_lamports !== undefined;
    return {
      name: (b && b.name) || walletName,
      lamports: read ? BigInt(b.balance_lamports) : null,
      sol: read ? String(b.balance_sol) : null,
      tokens: Array.isArray(tokens) ? tokens.filter((t) => Number(t.amount) > 0) : null,
    };
  }

  // A wallet that holds anything, or whose holdings could not be read, is
  // deleted only when its name is typed; an empty one after one confirmation.
  onePressAtATime($('delete-btn'), async () => {
    const h = await holdings();
    const name = h.name;
    const sol = h.sol !== null ? h.sol + ' SOL' : 'an unknown amount of SOL (the balance could not be read now)';
    const tokens = h.tokens === null ? ' and maybe tokens (they could not be read)'
      : h.tokens.length ? ' and ' + h.tokens.map((t) => t.balance + ' ' + tokenLabel(t)).join(', ') : '';
    const unread = h.lamports === null || h.tokens === null;
    const funded = unread || h.lamports > 0n || h.tokens.length > 0;
    const text = 'Delete wallet "' + name + '"?\n\nIt holds ' + sol + tokens + '.\n'
      + 'Its keys are gone for good once it is deleted: only its seed phrase (or private key), '
      + 'if you exported it, can bring this wallet back.';
    if (funded) {
      const typed = prompt(shown(text + '\n\n' + (unread
        ? 'What this wallet holds could not all be read: it counts as holding funds. Type its name to delete it.'
        : 'This wallet holds funds: type its name to delete it.')));
      if (typed === null) return;
      if (typed.trim() !== name) {
        showToast('The name does not match: the wallet was not deleted.', 'error');
        return;
      }
    } else if (!confirm(shown(text))) {
      return;
    }
    const res = await apiPost('/api/wallets/delete', { wallet_id: walletId });
    if (!res) return;
    showToast('Deleted');
    location.href = '/wallets';
  });

  $('export-btn').addEventListener('click', async () => {
    const out = $('export-result');
    setLine(out, 'Decrypting...');
    const a = await directPost('/api/wallets/export', { wallet_id: walletId, password: $('export-password').value });
    if (!a) return;
    if (a.ok !== true) {
      setLine(out, friendlyError(a.error || 'Export failed'), 'red');
      return;
    }
    const d = a.data || {};
    out.style.color = '';
    out.replaceChildren(
      el('div', { class: 'form-label' }, 'Seed Phrase'),
      el('div', { class: 'secret-box' }, d.seed_phrase ? d.seed_phrase : '(not available — wallet was imported via private key)'),
      el('div', { class: 'form-label' }, 'Private Key (base58)'),
      el('div', { class: 'secret-box' }, d.private_key ? d.private_key : '(not available)'),
      el('div', { style: 'color:var(--ctp-red);font-size:0.75rem' }, 'Warning: Never share these with anyone!'));
  });

  $('airdrop-btn').addEventListener('click', async () => {
    const button = $('airdrop-btn');
    const typed = $('airdrop-amount').value.trim();
    const amount = typed ? plainDecimal(typed) : '1';
    if (!amount) {
      showToast(AMOUNT_HELP, 'error');
      return;
    }
    if (button.disabled) return;
    button.disabled = true;
    setLine('airdrop-result', 'Requesting airdrop...');
    try {
      const res = await apiPost('/api/wallets/airdrop', { wallet_id: walletId, amount_sol: Number(amount) });
      if (res && res.signature) {
        setLine('airdrop-result', 'Airdrop received!', 'green');
        reloadBalance();
      } else {
        setLine('airdrop-result', '');
      }
    } finally {
      button.disabled = false;
    }
  });

  // ---- Loads ----

  // Opening the page reads the balance from the chain; the stored figure
  // stands until then.
  // The history after the header: its explorer links follow the wallet's
  // network as the details give it.
  async function load() {
    await fetchAndRender('/api/wallets/' + enc(walletId), 'wallet-header', renderHeader);
    refreshBalanceFigure();
    fetchAndRender('/api/wallets/' + enc(walletId) + '/transactions', 'wallet-history', renderHistory);
  }
  load();
  fetchAndRender('/api/wallets/' + enc(pathId) + '/tokens', 'wallet-tokens', (c, d) => {
    renderTokenList(c, d);
    fillTokenChoices(d);
  });
  // Money moved from or to this wallet (sent from any front end, by an
  // agent or a dapp): the daemon's new reading in the header, and the
  // history and tokens read again. The wallet changed in another front end
  // (renamed, its network, deleted): its details read again.
  onDaemonEvent('BalanceUpdated', (b) => {
    if (b.wallet_id !== walletId) return;
    showBalance(b);
    showBalanceNote();
    fetchAndRender('/api/wallets/' + enc(walletId) + '/transactions', 'wallet-history', renderHistory);
    fetchAndRender('/api/wallets/' + enc(walletId) + '/tokens', 'wallet-tokens', (c, d) => {
      renderTokenList(c, d);
      fillTokenChoices(d);
    });
  });
  onDaemonEvent('WalletChanged', async (w) => {
    if (w.id && w.id !== walletId) return;
    await fetchAndRender('/api/wallets/' + enc(walletId), 'wallet-header', renderHeader);
    // The details carry the stored figure (of a network the wallet may have
    // just left): the balance is read again, after them.
    refreshBalanceFigure();
  });
  // The daemon is back after a stop: everything is read again; what the
  // forms hold stays.
  onDaemonBack(() => {
    load();
    fetchAndRender('/api/wallets/' + enc(walletId) + '/tokens', 'wallet-tokens', (c, d) => {
      renderTokenList(c, d);
      fillTokenChoices(d);
    });
  });
})();
