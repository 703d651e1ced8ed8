import { useEffect } from 'preact/hooks';
import { reportPageShown } from '../bridge';
import { backTargetOf, showsBadge, showsStepIndicator, stepIndexOf, useAppState } from '../state';
import { DownloadSupervisor } from '../supervisor/DownloadSupervisor';
import { PlatformProbe } from '../supervisor/PlatformProbe';
import { DownloadBadge } from '../badge/DownloadBadge';
import { BackButton } from './BackButton';
import { StepIndicator } from './StepIndicator';
import { PageArea } from './PageArea';

export function Shell() {
  const { state } = useAppState();
  const page = state.currentPage;
  const backTarget = backTargetOf(page);
  useEffect(() => {
    void reportPageShown(page);
  }, [page]);
  return (
    <div class="shell">
      <DownloadSupervisor>
        <PlatformProbe />
        {backTarget && <BackButton target={backTarget} />}
        {showsStepIndicator(page) && (
          <div class="step-band">
            <StepIndicator current={stepIndexOf(page)} />
          </div>
        )}
        <PageArea />
        {showsBadge(page) && <DownloadBadge />}
      </DownloadSupervisor>
    </div>
  );
}
