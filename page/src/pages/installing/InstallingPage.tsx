import { useRef, useState } from 'preact/hooks';
import { openExternal } from '../../bridge';
import { ADDRESSES } from '../../config/addresses';
import { isInstallingLike, useAppState } from '../../state';
import { PageColumn } from '../PageColumn';
import { ErrorPanel } from './ErrorPanel';
import { LogPanel } from './LogPanel';
import { ProgressArea } from './ProgressArea';
import { RetryActions } from './RetryActions';
import { headingOf, logPlaceholder, offersOfflineInstaller, retryFor, subLineOf } from './texts';
import { TipPanel, useRotatingTip } from './TipPanel';
import { useInstallRun } from './useInstallRun';
import './installing.css';

export function InstallingPage() {
  const { state } = useAppState();
  const { run, offlineInstaller, retryDownload, retryInstall, chooseAnotherLocation } = useInstallRun();
  const [details, setDetails] = useState(false);
  const heading = useRef<HTMLHeadingElement>(null);
  // The pressed button goes away with the error; focus goes to the heading that tells what follows.
  const thenFocusHeading = (action: () => void) => () => {
    action();
    heading.current?.focus({ preventScroll: true });
  };
  const tip = useRotatingTip();
  const { status, error } = run;
  const subLine = subLineOf(status);
  const retry =
    status === 'error' ? retryFor(run.errorSource, run.errorKind, run.errorPackageKept, run.errorPreflight) : null;
  const offline = offersOfflineInstaller(run.errorKind, run.errorPreflight) ? offlineInstaller : null;

  return (
    <PageColumn page="installing">
      {/* Announced as it changes, so a screen reader follows the stages. */}
      <header class="page-intro page-intro--xl" role="status">
        <h1 class="page-heading" ref={heading} tabIndex={-1}>
          {headingOf(status)}
        </h1>
        {subLine && <p class="page-subline">{subLine}</p>}
      </header>
      {error !== null && <ErrorPanel message={error} offlineInstaller={offline} />}
      {retry && (
        <RetryActions
          retry={retry}
          busy={run.packageCallPending}
          onRetryDownload={thenFocusHeading(retryDownload)}
          onRetryInstall={thenFocusHeading(retryInstall)}
          onChooseLocation={chooseAnotherLocation}
        />
      )}
      <ProgressArea status={status} progress={state.downloadProgress} stage={run.stage} retry={state.downloadRetry} />
      {!details && status !== 'error' && <TipPanel index={tip} />}
      {details && (
        <LogPanel error={error} lines={run.log} placeholder={logPlaceholder(status, error !== null, run.log.length)} />
      )}
      {details && status === 'error' && (
        <p class="support-line">
          Still having trouble?{' '}
          <button type="button" class="link-button" onClick={() => openExternal(ADDRESSES.technicalSupport)}>
            Contact support
          </button>
        </p>
      )}
      {(isInstallingLike(status) || status === 'error' || status === 'complete') && (
        <button type="button" class="text-button details-toggle" aria-expanded={details} onClick={() => setDetails(!details)}>
          {details ? 'Hide details' : 'View details'}
        </button>
      )}
    </PageColumn>
  );
}
